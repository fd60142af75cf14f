/* A C99 program against the flat interface: it must compile without
 * warnings and link with the library alone. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vlfs.h"

static int failures = 0;

static void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

/* Writes a file through a stream, reads it back whole, renames and removes
 * it; every committed change rebuilds the image. */
static bool streamsAndWholeFiles(void) {
    const uint8_t* before = vlfs_image_data();
    VLFSFile* f = vlfs_fopen("/dir/note.txt", "w");
    uint8_t* data = NULL;
    uint64_t size = 0;
    bool ok = f != NULL && vlfs_fwrite("note", 1, 4, f) == 4 && vlfs_image_data() == before;
    ok = ok && vlfs_fclose(f) == 0 && vlfs_image_data() != before;
    ok = ok && vlfs_read_entire_file("dir/note.txt", &data, &size) && size == 4 &&
         memcmp(data, "note", 4) == 0;
    free(data);
    ok = ok && vlfs_write_entire_file("other", "x", 1);
    ok = ok && vlfs_rename("dir/note.txt", "moved.txt") == 0;
    errno = 0;
    ok = ok && vlfs_remove("dir/note.txt") == -1 && errno == ENOENT;
    ok = ok && vlfs_remove("moved.txt") == 0 && vlfs_remove("other") == 0;
    return ok && vlfs_image_size() == 1024;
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
    check(streamsAndWholeFiles(), "streams and whole files");
    vlfs_unmount();
    check(!vlfs_is_mounted() && vlfs_image_size() == 0, "unmounted");

    printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
