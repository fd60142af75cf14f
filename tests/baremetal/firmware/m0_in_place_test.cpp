// The in-place firmware test, for a board too small for the image in RAM
// (QEMU's microbit: 256 KiB of flash, 16 KiB of RAM). The image, about
// 100 KiB, is linked into flash by vlfs_embed_image and mounted in place:
// every file is read back from flash in uneven chunks and compared with the
// bytes in_place_files.h computes, and the heap must stay far below the
// image's size. A virtual file hides an image file and goes again. Against
// the library built without writing (M0_TEST_READ_ONLY), every writing call
// must refuse and leave the files as they are. Exits with 0 only when every
// check held.
#include <malloc.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "in_place_files.h"
#include "vlfs.h"
#include "vlfs_embedded/in_place_image.h"

namespace {

int gPassed = 0;
int gFailed = 0;

bool check(bool held, const char* what, const char* path) {
    if (held) {
        ++gPassed;
    } else {
        ++gFailed;
        std::printf("FAILED: %s (%s)\n", what, path);
    }
    return held;
}

// Reads the file as a stream, in chunks of a size that divides neither a
// line nor a cluster, and checks every byte and the end of the file.
void checkStream(const in_place::File& file) {
    VLFSFile* stream = vlfs_fopen(file.path, "rb");
    if (!check(stream != nullptr, "the file opens", file.path)) return;
    static uint8_t chunk[300];
    uint32_t at = 0;
    bool same = true;
    for (;;) {
        const uint64_t n = vlfs_fread(chunk, 1, sizeof chunk, stream);
        if (n == 0) break;
        for (uint64_t i = 0; i < n; ++i, ++at) {
            same = same && at < file.size && chunk[i] == uint8_t(in_place::expectedByte(file.seed, at));
        }
    }
    check(same, "every byte read is the expected one", file.path);
    check(at == file.size, "the stream holds the file's size", file.path);
    check(vlfs_feof(stream) == 1, "the stream ends at the file's end", file.path);
    check(vlfs_fseek(stream, 0, VLFS_SEEK_END) == 0 && vlfs_ftell(stream) == int64_t(file.size),
          "seeking to the end gives the size", file.path);
    check(vlfs_fclose(stream) == 0, "the stream closes", file.path);
}

// Small files are also read whole, into the heap.
void checkWhole(const in_place::File& file) {
    if (file.size > 4097) return;
    uint8_t* data = nullptr;
    uint64_t size = 0;
    if (!check(vlfs_read_entire_file(file.path, &data, &size), "the file reads whole", file.path)) return;
    bool same = size == file.size;
    for (uint32_t i = 0; same && i < file.size; ++i)
        same = data[i] == uint8_t(in_place::expectedByte(file.seed, i));
    check(same, "the whole file holds the expected bytes", file.path);
    std::free(data);
}

// The first `n` bytes of `path`, opened for reading, equal `expected`.
bool startsWith(const char* path, const char* expected, size_t n) {
    VLFSFile* stream = vlfs_fopen(path, "r");
    if (stream == nullptr) return false;
    char buffer[16] = {};
    const bool same = vlfs_fread(buffer, 1, n, stream) == n && std::memcmp(buffer, expected, n) == 0;
    vlfs_fclose(stream);
    return same;
}

// A virtual file hides the image's file of its path until cleared.
void checkVirtualFile(const in_place::File& file) {
    check(vlfs_register_virtual_file(file.path, "virtual", 7), "a virtual file registers", file.path);
    check(startsWith(file.path, "virtual", 7), "the virtual file hides the image's", file.path);
    vlfs_clear_virtual_files();
    char first = char(in_place::expectedByte(file.seed, 0));
    check(startsWith(file.path, &first, 1), "clearing shows the image's file again", file.path);
}

#if defined(M0_TEST_READ_ONLY)
// Every call that would change a file refuses, and the file stays as it is.
void checkWritesRefused(const in_place::File& file) {
    check(vlfs_fopen(file.path, "r+") == nullptr && vlfs_fopen(file.path, "w") == nullptr &&
              vlfs_fopen("new.txt", "a") == nullptr,
          "writable opens refuse", file.path);
    VLFSFile* stream = vlfs_fopen(file.path, "r");
    check(stream != nullptr && vlfs_fwrite("x", 1, 1, stream) == 0 && vlfs_fflush(stream) == 0,
          "a reading stream writes nothing and has nothing to flush", file.path);
    vlfs_fclose(stream);
    check(!vlfs_write_entire_file(file.path, "x", 1), "whole-file writes refuse", file.path);
    errno = 0;
    check(vlfs_remove(file.path) == -1 && errno == EROFS, "removal refuses with EROFS", file.path);
    errno = 0;
    check(vlfs_rename(file.path, "moved") == -1 && errno == EROFS, "renaming refuses with EROFS", file.path);
    check(!vlfs_export_image("export.vlfs"), "export refuses", file.path);
    checkStream(file);
}
#endif

}  // namespace

int main() {
    const uint64_t imageSize = in_place_image_size();
    std::printf("image: %u bytes in flash\n", unsigned(imageSize));
    if (!check(vlfs_mount_image_in_place(in_place_image_start, imageSize), "the image mounts in place",
               "-")) {
        return 1;
    }
    // Served in place: the exposed image is the one in flash, not a copy.
    check(vlfs_image_data() == in_place_image_start, "the mounted image is the one in flash", "-");
    check(vlfs_image_size() == imageSize, "the mounted image has the flash image's size", "-");
    for (const in_place::File& file : in_place::kFiles) {
        checkStream(file);
        checkWhole(file);
    }
    check(vlfs_fopen("levels/two.bin", "rb") == nullptr, "a missing file does not open", "levels/two.bin");
    checkVirtualFile(in_place::kFiles[0]);
#if defined(M0_TEST_READ_ONLY)
    checkWritesRefused(in_place::kFiles[0]);
#endif
    const int heap = mallinfo().arena;
    std::printf("heap taken from sbrk: %d bytes\n", heap);
    check(uint64_t(heap) < imageSize / 4, "the heap stays far below the image's size", "-");
    vlfs_unmount();
    check(!vlfs_is_mounted(), "the image unmounts", "-");
    std::printf("in-place firmware test: %d passed, %d failed\n", gPassed, gFailed);
    return gFailed == 0 ? 0 : 1;
}
