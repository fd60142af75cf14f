/* Firmware-style use of an installed package: the image is packed at build
 * time by vlfs_embed_image and linked in; the program mounts those bytes. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vlfs.h"
#include "vlfs_embedded/assets.h"

int main(void) {
    static const char expected[] = "hello from the package\n";
    uint8_t* data = NULL;
    uint64_t size = 0;
    int ok;
    if (!vlfs_mount_image(assets_start, (uint64_t)(assets_end - assets_start))) {
        fprintf(stderr, "the embedded image does not mount\n");
        return 1;
    }
    ok = vlfs_read_entire_file("hello.txt", &data, &size) && size == sizeof expected - 1 &&
         memcmp(data, expected, sizeof expected - 1) == 0;
    free(data);
    if (!ok) fprintf(stderr, "hello.txt is not in the embedded image as packed\n");
    return ok ? 0 : 1;
}
