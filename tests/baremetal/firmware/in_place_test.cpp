// The in-place firmware test: an image of about 1.45 MB linked into flash is
// mounted where it lies, with a heap far smaller than the image, and every
// file is read back and checked; then, with a heap of about 1.3 times the
// image, a save file is written, committed and the image exported for the
// host to check. Prints the heap's high-water mark of each phase.
#include <malloc.h>

#include <cstdio>
#include <cstring>

#include "harness.h"
#include "vlfs.h"
#include "vlfs_embedded/large_image.h"

// newlib's semihosting _sbrk refuses to grow the heap past this address.
extern "C" char* __heap_limit;
extern "C" void* _sbrk(int increment);

namespace {

constexpr int kFiles = 32;  // as large_data.cmake writes them

// Reads file `index` in uneven chunks through a stream and checks every byte
// against the rule large_data.cmake writes the files by.
void checkFile(int index) {
    char path[40];
    std::snprintf(path, sizeof path, "part%d/file%d.txt", index, index);
    char unit[64];
    const int hashes = index % 7;
    int n = std::snprintf(unit, sizeof unit, "%d:abcdefghijklmnopqrstuvwxyz0123456789", index);
    for (int k = 0; k < hashes; ++k) unit[n++] = '#';
    unit[n++] = '\n';
    const size_t size = size_t(30000 + 997 * index);
    VLFSFile* file = vlfs_fopen(path, "r");
    if (!CHECK(file != nullptr)) return;
    static uint8_t chunk[777];
    size_t at = 0;
    bool same = true;
    for (;;) {
        const uint64_t got = vlfs_fread(chunk, 1, sizeof chunk, file);
        for (uint64_t k = 0; k < got; ++k) same = same && chunk[k] == uint8_t(unit[(at + k) % size_t(n)]);
        at += size_t(got);
        if (got < sizeof chunk) break;
    }
    CHECK(same);
    CHECK(at == size);
    CHECK(vlfs_feof(file) == 1);
    CHECK(vlfs_fclose(file) == 0);
}

// The heap in use so far; the C library never gives heap back to sbrk, so
// it is the high-water mark.
long heapInUse() { return long(mallinfo().arena); }

// Lets the heap grow to `bytes` more than it has now.
void allowHeap(size_t bytes) { __heap_limit = static_cast<char*>(_sbrk(0)) + bytes; }

}  // namespace

int main() {
    const size_t imageSize = large_image_size();
    std::printf("in-place image: %u bytes in flash\n", unsigned(imageSize));
    // Phase 1: a heap of 64 KiB, a 23rd of the image.
    allowHeap(64 * 1024);
    if (CHECK(vlfs_mount_image_in_place(large_image_start, imageSize))) {
        CHECK(vlfs_image_data() == large_image_start);
#if defined(__cpp_exceptions)
        // A copying mount needs the image's size in heap: refused, and the
        // mount in place stays (without exceptions the failed allocation
        // would abort instead).
        CHECK(!vlfs_mount_image(large_image_start, imageSize));
#endif
        for (int i = 0; i < kFiles; ++i) checkFile(i);
        CHECK(vlfs_image_data() == large_image_start);
    }
    std::printf("phase 1: mounted in place and read, heap high-water %ld bytes\n", heapInUse());

    // Phase 2: a heap of 1.3 times the image; the first commit builds an
    // image of the library's own.
    allowHeap(imageSize + imageSize * 3 / 10);
    static const char kSave[] = "save/slot1.bin";
    VLFSFile* save = vlfs_fopen(kSave, "wb");
    if (CHECK(save != nullptr)) {
        static uint8_t bytes[1024];
        for (size_t k = 0; k < sizeof bytes; ++k) bytes[k] = uint8_t(k * 5);
        CHECK(vlfs_fwrite(bytes, 1, sizeof bytes, save) == sizeof bytes);
        CHECK(vlfs_fclose(save) == 0);
        CHECK(vlfs_image_data() != large_image_start);
        CHECK(vlfs_image_size() > imageSize);
        checkFile(0);
        checkFile(kFiles - 1);
        CHECK(vlfs_export_image("in_place_export.vlfs"));
    }
    std::printf("phase 2: a commit and an export, heap high-water %ld bytes\n", heapInUse());
    std::printf("in-place firmware test: %d passed, %d failed\n", passedChecks(), failedChecks());
    return failedChecks() == 0 ? 0 : 1;
}
