/* A C99 program against the flat interface: it must compile without
 * warnings and link with the library alone. */
#include <stdio.h>
#include <string.h>

#include "vlfs.h"

static int failures = 0;

static void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    /* The image of no files, written by hand: superblock, then a one-block
     * table with the two reserved entries. */
    uint8_t image[1024];
    static const uint32_t fields[] = {1, 512, 8, 1, 1, 2, 0, 2, 0, 0};
    size_t i;
    memset(image, 0, sizeof image);
    memcpy(image, "VLFS32\0\0", 8);
    for (i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
        image[8 + 4 * i] = (uint8_t)fields[i];
        image[9 + 4 * i] = (uint8_t)(fields[i] >> 8);
    }
    memset(image + 512, 0xFF, 8);

    check(!vlfs_is_mounted(), "nothing mounted at start");
    check(vlfs_image_data() == NULL && vlfs_image_size() == 0, "no image bytes at start");
    check(!vlfs_mount_image(NULL, 0), "null image refused");
    check(vlfs_mount_image(image, sizeof image), "empty image mounts");
    check(vlfs_is_mounted(), "mounted");
    check(vlfs_image_size() == sizeof image, "image size");
    check(memcmp(vlfs_image_data(), image, sizeof image) == 0, "image bytes");
    vlfs_unmount();
    check(!vlfs_is_mounted() && vlfs_image_size() == 0, "unmounted");

    printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
