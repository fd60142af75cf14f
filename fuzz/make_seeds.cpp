// Writes the seed corpora of the fuzz targets below the directory given as
// the only argument: loader/ (images from the builder and hand-made images of
// other geometries), path/ and calls/. Run by scripts/fuzz.sh before fuzzing,
// so no binary seed is kept in the repository.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "calls_ops.h"
#include "test_images.h"

namespace {

std::string gRoot;
int gWritten = 0;

// Writes one seed file; a seed that cannot be written ends the program.
void writeSeed(const std::string& corpus, const std::string& name, const Bytes& bytes) {
    std::ofstream out(gRoot + "/" + corpus + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write seed %s/%s\n", corpus.c_str(), name.c_str());
        std::exit(1);
    }
    ++gWritten;
}

// Images from the builder: sizes around a cluster, empty files, odd counts,
// flag words, bootstrap paths, the longest name.
void builderSeeds() {
    using Files = std::vector<vlfs::HostFile>;
    const Files lists[] = {
        {},
        {hostFile("empty", {})},
        {hostFile("one", bytesOf("1"))},
        {hostFile("exact", patternBytes(4096)), hostFile("over", patternBytes(4097, 3))},
        {hostFile("a.txt", {}), hostFile("baremetal/kernel", patternBytes(5000)),
         hostFile("docs/x", patternBytes(10))},
        {hostFile("x", bytesOf("x"), 1), hostFile("y", bytesOf("yy"), 0xFFFFFFFF), hostFile("z", {}, 7),
         hostFile("Velloran.app/Contents/BareMetal/a", bytesOf("boot")),
         hostFile("q/r/s", patternBytes(300))},
        {hostFile(std::string(239, 'n'), bytesOf("longest name"))},
    };
    int n = 0;
    for (const Files& files : lists) writeSeed("loader", "built-" + std::to_string(n++), buildImage(files));
}

// Geometries the builder never writes, and chains it never makes.
void handMadeSeeds() {
    RawImage big(1024, 4, 1, 1, 2, 1, 3, 2, 2, 3 * 1024 + 2 * 4096);
    big.setEntry(0, "k/one", 2, 4096 + 5);
    big.setEntry(1, "k/two", 0, 0);
    big.setLink(0, 0xFFFFFFFF);
    big.setLink(2, 3);
    big.setLink(3, 0xFFFFFFFF);
    big.setClusterBytes(2, patternBytes(4096));
    writeSeed("loader", "geometry-1024x4", big.bytes);

    RawImage tiny(64, 1, 2, 1, 3, 12, 15, 4, 3, 19 * 64);
    tiny.setEntry(0, "loops", 2, 200);  // 2 -> 3 -> 2: read again as the size asks
    tiny.setEntry(1, "/./odd//name/..", 4, 10);
    tiny.setEntry(2, "tail", 5, 64);
    tiny.setLink(2, 3);
    tiny.setLink(3, 2);
    writeSeed("loader", "geometry-64x1-loop", tiny.bytes);

    RawImage trailing(512, 8, 1, 1, 2, 1, 3, 1, 1, 3 * 512 + 4096 + 100);
    trailing.setEntry(0, "f", 2, 7);
    trailing.setLink(2, 0xFFFFFFFF);
    writeSeed("loader", "trailing-bytes", trailing.bytes);
}

// Paths with every rule of normalisation in play.
void pathSeeds() {
    const char* const paths[] = {"a/b",          "/a//b/./c/../d\\e", "..",        "./",
                                 "baremetal\\x", "a/../../b/",        "\\\\x\\y\\"};
    int n = 0;
    for (const char* p : paths) writeSeed("path", "path-" + std::to_string(n++), bytesOf(p));
}

using Call = std::vector<uint8_t>;

uint8_t code(Op op) { return uint8_t(op); }

// The calls one after the other, as the fuzz target reads them.
Bytes sequence(std::initializer_list<Call> calls) {
    Bytes out;
    for (const Call& call : calls) out.insert(out.end(), call.begin(), call.end());
    return out;
}

// Arguments as calls_ops.h lays them out; paths and modes are indices into
// the tables of calls_input.h.
void callSeeds() {
    writeSeed("calls", "stream",
              sequence({
                  {code(Op::kOpen), 0, 6, 3},         // "b" with "w"
                  {code(Op::kWrite), 0, 3, 20, 'w'},  // 20 elements of 4 bytes
                  {code(Op::kClose), 0},
                  {code(Op::kOpen), 1, 0, 0},  // "a" with "r"
                  {code(Op::kRead), 1, 15, 9},
                  {code(Op::kGetc), 1},
              }));
    writeSeed("calls", "virtual",
              sequence({
                  {code(Op::kRegister), 0, 40, 0, 'v'},  // virtual "a"
                  {code(Op::kOpen), 0, 0, 0},            // read it
                  {code(Op::kOpen), 1, 2, 2},            // "./a" with "r+" promotes it
                  {code(Op::kRead), 0, 0, 1},            // through the detached reader
                  {code(Op::kWrite), 1, 0, 1, 'p'},
                  {code(Op::kFlush), 1},
              }));
    writeSeed("calls", "whole",
              sequence({
                  {code(Op::kOpen), 0, 7, 2},               // "dir/x" with "r+"
                  {code(Op::kRename), 7, 6},                // to "b": the stream is detached
                  {code(Op::kWriteWhole), 15, 10, 0, 'L'},  // a 240-byte key: repacks fail
                  {code(Op::kRemove), 6},
                  {code(Op::kWrite), 0, 0, 1, 'x'},
                  {code(Op::kClose), 0},
                  {code(Op::kRename), 15, 14},  // to 239 bytes: repacks work again
                  {code(Op::kSeek), 0, 3, 2},
              }));
    writeSeed("calls", "mounts",
              sequence({
                  {code(Op::kOpen), 2, 10, 6},  // "baremetal/boot" with "a"
                  {code(Op::kMount), 2},        // the current image again
                  {code(Op::kMount), 9, 4, 'V', 'L', 'F', 'S'},
                  {code(Op::kUnmount)},
                  {code(Op::kUngetc), 2, 65},
                  {code(Op::kQuery), 2, 0},
              }));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    gRoot = argv[1];
    builderSeeds();
    handMadeSeeds();
    pathSeeds();
    callSeeds();
    std::printf("%d seeds written below %s\n", gWritten, gRoot.c_str());
    return 0;
}
