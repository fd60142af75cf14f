/* Uses the flat interface of an installed baremetal_files from C, built with
 * the flags of pkg-config: mounts the image file IMAGE and reads hello.txt. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vlfs.h"

int main(int argc, char** argv) {
    static const char expected[] = "hello from the package\n";
    static uint8_t image[65536];
    size_t length;
    uint8_t* data = NULL;
    uint64_t size = 0;
    int same;
    FILE* f = argc == 2 ? fopen(argv[1], "rb") : NULL;
    if (f == NULL) return 1;
    length = fread(image, 1, sizeof image, f);
    fclose(f);
    if (!vlfs_mount_image(image, length)) {
        fprintf(stderr, "consumer_c: %s does not mount\n", argv[1]);
        return 1;
    }
    same = vlfs_read_entire_file("hello.txt", &data, &size) && size == sizeof expected - 1 &&
           memcmp(data, expected, size) == 0;
    free(data);
    return same ? 0 : 1;
}
