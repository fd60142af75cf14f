// Writes the seed corpora of the fuzz targets below the directory given as
// the only argument: loader/ (images from the builder and hand-made images of
// other geometries), path/ and calls/. Run by scripts/fuzz.sh before fuzzing,
// so no binary seed is kept in the repository.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "calls_ops.h"
#include "test_images.h"

namespace {

std::string gRoot;
int gWritten = 0;

void writeSeed(const std::string& corpus, const std::string& name, const Bytes& bytes) {
    std::ofstream out(gRoot + "/" + corpus + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write seed %s/%s\n", corpus.c_str(), name.c_str());
        std::exit(1);
    }
    ++gWritten;
}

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

void pathSeeds() {
    const char* const paths[] = {"a/b",          "/a//b/./c/../d\\e", "..",        "./",
                                 "baremetal\\x", "a/../../b/",        "\\\\x\\y\\"};
    int n = 0;
    for (const char* p : paths) writeSeed("path", "path-" + std::to_string(n++), bytesOf(p));
}

Bytes ops(std::initializer_list<int> bytes) {
    Bytes out;
    for (int b : bytes) out.push_back(uint8_t(b));
    return out;
}

int op(Op o) { return int(o); }

void callSeeds() {
    // Write through a stream and close; open the file again and read it.
    writeSeed("calls", "stream", ops({op(Op::kOpen),
                                      0,
                                      6,
                                      3,
                                      op(Op::kWrite),
                                      0,
                                      3,
                                      20,
                                      'w',
                                      op(Op::kClose),
                                      0,
                                      op(Op::kOpen),
                                      1,
                                      0,
                                      0,
                                      op(Op::kRead),
                                      1,
                                      15,
                                      9,
                                      op(Op::kGetc),
                                      1}));
    // A virtual file read, then promoted by a writable open: the reader is detached.
    writeSeed("calls", "virtual", ops({op(Op::kRegister),
                                       0,
                                       40,
                                       0,
                                       'v',
                                       op(Op::kOpen),
                                       0,
                                       0,
                                       0,
                                       op(Op::kOpen),
                                       1,
                                       2,
                                       2,
                                       op(Op::kRead),
                                       0,
                                       0,
                                       1,
                                       op(Op::kWrite),
                                       1,
                                       0,
                                       1,
                                       'p',
                                       op(Op::kFlush),
                                       1}));
    // Remove and rename under open handles; an over-long key makes repacks fail.
    writeSeed("calls", "whole",
              ops({op(Op::kOpen),
                   0,
                   7,
                   2,
                   op(Op::kRename),
                   7,
                   6,
                   op(Op::kWriteWhole),
                   15,
                   10,
                   0,
                   'L',
                   op(Op::kRemove),
                   6,
                   op(Op::kWrite),
                   0,
                   0,
                   1,
                   'x',
                   op(Op::kClose),
                   0,
                   op(Op::kRename),
                   15,
                   14,
                   op(Op::kSeek),
                   0,
                   3,
                   2}));
    // Mounts: of the current image, of garbage, unmount with handles open.
    writeSeed("calls", "mounts",
              ops({op(Op::kOpen),
                   2,
                   10,
                   6,
                   op(Op::kMount),
                   2,
                   op(Op::kMount),
                   9,
                   4,
                   'V',
                   'L',
                   'F',
                   'S',
                   op(Op::kUnmount),
                   op(Op::kUngetc),
                   2,
                   65,
                   op(Op::kQuery),
                   2,
                   0}));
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
