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
#include "fuzz_support.h"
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

// Chains that loop, which the checker and the loader must walk at the cost
// of their distinct clusters, however large the sizes they declare: 1-byte
// clusters linked to themselves, chains that come back to an earlier
// cluster, a long loop, the same looping clusters under two names and two
// entries of one name.
void loopingSeeds() {
    const uint32_t kEnd = 0xFFFFFFFF;
    writeSeed("loader", "loop-self-1byte", chainImage(1, {2}, {{"self", 2, 0xFFFFFFFF}}));
    writeSeed("loader", "loop-self-small", chainImage(1, {2}, {{"self", 2, 300}}));
    writeSeed("loader", "loop-back-1byte", chainImage(1, {3, 4, 5, 3}, {{"back", 2, 0xFFFFFFF0}}));
    writeSeed("loader", "loop-back-4byte", chainImage(4, {3, 4, 2, kEnd}, {{"back", 2, 1000}}));
    std::vector<uint32_t> ring(600);
    for (uint32_t i = 0; i < ring.size(); ++i) ring[i] = i + 3;
    ring.back() = 2;
    writeSeed("loader", "loop-ring-600", chainImage(1, ring, {{"ring", 2, 0xFFFFFFFF}}));
    writeSeed("loader", "loop-shared",
              chainImage(2, {3, 2, kEnd}, {{"one", 2, 70000}, {"two", 3, 5}, {"run", 4, 2}}));
    writeSeed("loader", "loop-same-name", chainImage(1, {2, kEnd}, {{"same", 2, 65536}, {"same", 3, 1}}));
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
                  {code(Op::kUngetc), 1, 'Z'},
                  {code(Op::kSeek), 1, 1, 0},  // to 1: drops the pushed-back byte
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
                  {code(Op::kMount), 2, 0},     // the current image again
                  {code(Op::kMount), 9, 0, 4, 'V', 'L', 'F', 'S'},
                  {code(Op::kUnmount)},
                  {code(Op::kUngetc), 2, 65},
                  {code(Op::kQuery), 2, 0},
              }));
    // Chain images (calls_ops.h): cluster length, cluster count, links, size
    // (two bytes), huge.
    writeSeed("calls", "in-place",
              sequence({
                  {code(Op::kMount), 0, 1},    // the sample, in place
                  {code(Op::kOpen), 0, 0, 0},  // "a" with "r"
                  {code(Op::kRead), 0, 3, 1},
                  {code(Op::kWriteWhole), 6, 5, 0, 'n'},  // "b": the first commit
                  {code(Op::kMount), 4, 1},               // the same bytes again
                  {code(Op::kMount), 2, 1},               // a copy of them, in place
                  {code(Op::kUnmount)},
              }));
    writeSeed("calls", "looping",
              sequence({
                  {code(Op::kMount), 3, 1, 0, 2, 1, 2, 1, 0x10, 0x27, 0},  // 1-byte clusters 2 -> 3 -> 4 -> 3
                  {code(Op::kOpen), 1, 0, 2},                              // "a" with "r+"
                  {code(Op::kWrite), 1, 0, 3, 'w'},
                  {code(Op::kClose), 1},
                  {code(Op::kMount), 3, 0, 3, 0, 0, 0xFF, 0xFF, 0},  // 4-byte cluster 2 -> 2, in a copy
                  {code(Op::kRename), 6, 0},
              }));
    writeSeed("calls", "limits",
              sequence({
                  {code(Op::kSetLimit), 4},                       // 4096 bytes
                  {code(Op::kMount), 0, 0},                       // the sample's copy is over it
                  {code(Op::kMount), 0, 1},                       // in place it needs nothing
                  {code(Op::kMount), 3, 1, 0, 0, 0, 0, 0x20, 1},  // a self-linked cluster of nearly 4 GiB
                  {code(Op::kMount), 3, 1, 0, 0, 0, 0, 0x20, 0},  // 8 KiB from one cluster
                  {code(Op::kSetLimit), 0},
                  {code(Op::kMount), 3, 1, 0, 0, 0, 0, 0x20, 0},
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
    loopingSeeds();
    pathSeeds();
    callSeeds();
    std::printf("%d seeds written below %s\n", gWritten, gRoot.c_str());
    return 0;
}
