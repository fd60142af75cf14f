// Stream calls against glibc's streams over memory: fmemopen for reading,
// open_memstream for writing.
#include <cstdio>
#include <cstdlib>

#include "fixtures.h"
#include "rows.h"
#include "vlfs.h"

namespace bench {

namespace {

// Written by every read loop, so the compiler cannot drop the reads.
volatile unsigned gSink;

// Opens `path` of the mounted image or stops the run.
VLFSFile* openOrDie(const char* path, const char* mode) {
    VLFSFile* h = vlfs_fopen(path, mode);
    if (h == nullptr) {
        std::fprintf(stderr, "cannot open %s in the benchmark image\n", path);
        std::exit(2);
    }
    return h;
}

// Stops the run when a side did not move every byte: its time would mean
// nothing. Called after the timed loops, outside them.
void expectBytes(uint64_t moved, uint64_t expected, const char* what) {
    if (moved == expected) return;
    std::fprintf(stderr, "%s moved %llu bytes instead of %llu\n", what, (unsigned long long)moved,
                 (unsigned long long)expected);
    std::exit(2);
}

// Reads, in 4 KiB pieces and byte by byte, of files of the mounted image
// holding `big` and `small`.
void readRows(const Options& options, Bytes& big, Bytes& small) {
    Side library, reference;
    library.run = [&] {
        VLFSFile* h = openOrDie("big.bin", "rb");
        unsigned char piece[4096];
        unsigned sum = 0;
        uint64_t pieces = 0;
        for (; vlfs_fread(piece, 1, sizeof piece, h) == sizeof piece; ++pieces) sum += piece[0];
        vlfs_fclose(h);
        gSink = sum;
        expectBytes(pieces * sizeof piece, big.size(), "vlfs_fread");
    };
    reference.run = [&] {
        FILE* f = fmemopen(big.data(), big.size(), "rb");
        unsigned char piece[4096];
        unsigned sum = 0;
        uint64_t pieces = 0;
        for (; std::fread(piece, 1, sizeof piece, f) == sizeof piece; ++pieces) sum += piece[0];
        std::fclose(f);
        gSink = sum;
        expectBytes(pieces * sizeof piece, big.size(), "fread");
    };
    record("fread 4 KiB", compareTimes("sequential read: vlfs_fread in 4 KiB pieces, 64 MiB file",
                                       "glibc fread on fmemopen over the same bytes", 1.0, options.rounds(21),
                                       library, reference));

    library.run = [&] {
        VLFSFile* h = openOrDie("small.bin", "rb");
        unsigned sum = 0;
        uint64_t count = 0;
        for (int c; (c = vlfs_getc(h)) != VLFS_EOF; ++count) sum += unsigned(c);
        vlfs_fclose(h);
        gSink = sum;
        expectBytes(count, small.size(), "vlfs_getc");
    };
    reference.run = [&] {
        FILE* f = fmemopen(small.data(), small.size(), "rb");
        unsigned sum = 0;
        uint64_t count = 0;
        for (int c; (c = std::getc(f)) != EOF; ++count) sum += unsigned(c);
        std::fclose(f);
        gSink = sum;
        expectBytes(count, small.size(), "getc");
    };
    record("getc",
           compareTimes("byte-wise read: vlfs_getc over 16 MiB", "glibc getc on fmemopen over the same bytes",
                        0.5, options.rounds(21), library, reference));
}

// 100,000 writes of 100 bytes each into a new file, without a flush; the
// close (and so the repack) happens untimed.
void writeRow(const Options& options) {
    const Bytes record100 = randomBytes(100, 5);
    VLFSFile* h = nullptr;
    Side library;
    library.prepare = [&] { h = openOrDie("written.bin", "wb"); };
    library.run = [&] {
        for (int i = 0; i < 100000; ++i) vlfs_fwrite(record100.data(), 1, record100.size(), h);
    };
    library.cleanup = [&] {
        expectBytes(uint64_t(vlfs_ftell(h)), 100000 * record100.size(), "vlfs_fwrite");
        vlfs_fclose(h);
    };
    FILE* f = nullptr;
    char* buffer = nullptr;
    size_t length = 0;
    Side reference;
    reference.prepare = [&] { f = open_memstream(&buffer, &length); };
    reference.run = [&] {
        for (int i = 0; i < 100000; ++i) std::fwrite(record100.data(), 1, record100.size(), f);
    };
    reference.cleanup = [&] {
        std::fclose(f);
        expectBytes(length, 100000 * record100.size(), "fwrite");
        std::free(buffer);
    };
    record("fwrite 100 B",
           compareTimes("small writes: 100,000 x vlfs_fwrite of 100 bytes (no flush)",
                        "the same on open_memstream", 1.0, options.rounds(21), library, reference));
}

}  // namespace

void runStreamRows(const Options& options) {
    std::vector<vlfs::HostFile> files(2);
    files[0].path = "big.bin";
    files[0].data = randomBytes(64 * kMiB, 11);
    files[1].path = "small.bin";
    files[1].data = randomBytes(16 * kMiB, 12);
    const Bytes image = imageOf(files);
    if (!vlfs_mount_image(image.data(), image.size())) std::exit(2);
    readRows(options, files[0].data, files[1].data);

    const Bytes empty = imageOf({});
    if (!vlfs_mount_image(empty.data(), empty.size())) std::exit(2);
    writeRow(options);
    vlfs_unmount();
}

}  // namespace bench
