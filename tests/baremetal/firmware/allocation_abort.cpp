// A second firmware program, built only without exceptions: there operator
// new cannot report failure, so an allocation the heap cannot satisfy must
// end the program through abort(). run.sh expects exit status 1 (abort under
// semihosting) after the first line and never the second.
#include <cstdio>

#include "vlfs.h"
#include "vlfs_embedded/test_image.h"

int main() {
    if (!vlfs_mount_image(test_image_start, test_image_size())) return 3;
    VLFSFile* file = vlfs_fopen("huge.bin", "wb");
    // A write this far out asks for more memory than the board has (4 MiB).
    if (file == nullptr || vlfs_fseek(file, int64_t(64) << 20, VLFS_SEEK_SET) != 0) return 3;
    std::printf("allocating 64 MiB\n");
    vlfs_fwrite("x", 1, 1, file);
    std::printf("the allocation returned\n");
    return 0;
}
