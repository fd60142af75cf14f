// The writing calls in a build without writing (VLFS_READ_ONLY): each
// refuses as its documentation says for a file system that cannot change,
// so a program written for the full library links and runs unchanged.
#include <cerrno>

#include "vlfs.h"

uint64_t vlfs_fwrite(const void*, uint64_t, uint64_t, VLFSFile*) { return 0; }

// No stream ever writes, so there is never anything to flush.
int vlfs_fflush(VLFSFile* handle) { return handle == nullptr ? -1 : 0; }

bool vlfs_write_entire_file(const char*, const void*, uint64_t) { return false; }

int vlfs_remove(const char* path) {
    if (path == nullptr || !vlfs_is_mounted()) return -1;
    errno = EROFS;
    return -1;
}

int vlfs_rename(const char* oldPath, const char* newPath) {
    if (oldPath == nullptr || newPath == nullptr || !vlfs_is_mounted()) return -1;
    errno = EROFS;
    return -1;
}

bool vlfs_export_image(const char*) { return false; }
