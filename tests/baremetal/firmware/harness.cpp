/*
 * Counts every CHECK in two file-level tallies and checks a file's bytes two ways: read whole into
 * the heap, then streamed in chunks to the end-of-file value. checkFileHolds compares the failure
 * count before and after, so the path is printed only when a check on that file failed.
 */
#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vlfs.h"

namespace {

int gPassed = 0;
int gFailed = 0;

// The checks of checkFileHolds, without the note naming the file.
void checkContent(const char* path, const uint8_t* data, size_t size) {
    uint8_t* whole = nullptr;
    uint64_t wholeSize = 0;
    if (CHECK(vlfs_read_entire_file(path, &whole, &wholeSize))) {
        // The memcmp is skipped for an empty file, where there are no bytes to compare.
        if (CHECK(wholeSize == size) && size != 0) CHECK(std::memcmp(whole, data, size) == 0);
        std::free(whole);
    }

    VLFSFile* stream = vlfs_fopen(path, "rb");
    if (!CHECK(stream != nullptr)) return;
    // 1000 is no divisor of the cluster size, so chunks straddle clusters.
    static uint8_t chunk[1000];
    size_t at = 0;
    bool same = true;
    for (;;) {
        const uint64_t n = vlfs_fread(chunk, 1, sizeof chunk, stream);
        if (n == 0) break;
        // Once false, same stays false; the bound test keeps memcmp within data when the stream
        // yields more bytes than expected.
        same = same && at + n <= size && std::memcmp(chunk, data + at, size_t(n)) == 0;
        at += size_t(n);
    }
    CHECK(same);
    CHECK(at == size);
    CHECK(vlfs_feof(stream) == 1);
    CHECK(vlfs_getc(stream) == VLFS_EOF);
    CHECK(vlfs_fclose(stream) == 0);
}

}  // namespace

bool checkThat(bool held, const char* expression, const char* file, int line) {
    if (held) {
        ++gPassed;
    } else {
        ++gFailed;
        std::printf("FAILED %s:%d: %s\n", file, line, expression);
    }
    return held;
}

int passedChecks() { return gPassed; }

int failedChecks() { return gFailed; }

void checkFileHolds(const char* path, const uint8_t* data, size_t size) {
    const int failedBefore = gFailed;
    checkContent(path, data, size);
    if (gFailed != failedBefore) std::printf("  (the checks above read %s)\n", path);
}

void checkFileMissing(const char* path) {
    uint8_t* data = nullptr;
    // Starts at 1 so the check below shows that a failed read resets size to zero.
    uint64_t size = 1;
    CHECK(!vlfs_read_entire_file(path, &data, &size));
    CHECK(data == nullptr && size == 0);
    CHECK(vlfs_fopen(path, "rb") == nullptr);
}
