/* What a game on the target does with its files, in plain C: mount the image
 * it was shipped with, read its settings, write a save through a stream,
 * commit it under its final name, and hand the new image back to the host.
 *
 *   save_game <image> <exported image>
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vlfs.h"

/* The host side of the demo: the whole image file in memory. */
static uint8_t* readFile(const char* path, long* size) {
    FILE* f = fopen(path, "rb");
    uint8_t* bytes = NULL;
    if (f == NULL) return NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (*size = ftell(f)) > 0 && fseek(f, 0, SEEK_SET) == 0) {
        bytes = malloc((size_t)*size);
        if (bytes != NULL && fread(bytes, 1, (size_t)*size, f) != (size_t)*size) {
            free(bytes);
            bytes = NULL;
        }
    }
    fclose(f);
    return bytes;
}

int main(int argc, char** argv) {
    long size = 0;
    uint8_t* image;
    uint8_t* settings = NULL;
    uint64_t settingsSize = 0;
    VLFSFile* save;
    static const char slot[] = "level=3 score=1200\n";

    if (argc != 3) {
        fprintf(stderr, "usage: %s <image> <exported image>\n", argv[0]);
        return 2;
    }
    image = readFile(argv[1], &size);
    if (image == NULL || !vlfs_mount_image(image, (uint64_t)size)) {
        fprintf(stderr, "cannot mount %s\n", argv[1]);
        return 1;
    }
    free(image); /* the library keeps its own copy */

    if (!vlfs_read_entire_file("config/settings.ini", &settings, &settingsSize)) {
        fprintf(stderr, "no config/settings.ini in the image\n");
        return 1;
    }
    printf("config/settings.ini: %llu bytes\n", (unsigned long long)settingsSize);
    free(settings);

    /* Write under a temporary name, then rename: the save appears whole. */
    save = vlfs_fopen("save/slot1.tmp", "wb");
    if (save == NULL || vlfs_fwrite(slot, 1, sizeof slot - 1, save) != sizeof slot - 1 ||
        vlfs_fclose(save) != 0) {
        fprintf(stderr, "cannot write the save\n");
        return 1;
    }
    if (vlfs_rename("save/slot1.tmp", "save/slot1.bin") != 0) {
        fprintf(stderr, "cannot rename the save\n");
        return 1;
    }
    if (!vlfs_export_image(argv[2])) {
        fprintf(stderr, "cannot export the image to %s\n", argv[2]);
        return 1;
    }
    printf("saved save/slot1.bin; image exported to %s (%llu bytes)\n", argv[2],
           (unsigned long long)vlfs_image_size());
    return 0;
}
