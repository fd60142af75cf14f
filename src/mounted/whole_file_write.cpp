// Whole-file changes of the flat interface: create or replace a file, remove
// one, move one. Each rebuilds the image before it returns. Builds without
// writing (VLFS_READ_ONLY) leave this file out.
#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "image/path.h"
#include "mounted/guard.h"
#include "mounted/handle.h"
#include "mounted/repack.h"
#include "mounted/state.h"
#include "vlfs.h"

namespace vlfs_mounted {

namespace {

// Call after every change of `files` made by this file's calls.
bool commit() {
    gState->dirty = true;
    return repackMountedState();
}

bool writeEntireFile(const char* path, const uint8_t* bytes, uint64_t size) {
    const std::string key = vlfs_image::normalizePath(path);
    // Under the empty key a file could be stored but never mounted again.
    if (key.empty()) return false;
    // Everything that can fail to allocate runs before the map changes.
    std::unique_ptr<uint8_t[]> copy = copyOfBytes(bytes, size_t(size));
    MountedFile& file = gState->files.entryOf(key);
    if (MountedFile* v = gState->virtualFiles.find(key)) {
        detachHandles(v);
        gState->virtualFiles.erase(v);
    }
    // In place: streams open on the replaced file keep it and see the new
    // bytes; its flag word stays.
    file.adoptBytes(std::move(copy), size_t(size));
    return commit();
}

int removeFile(const char* path) {
    MountedFile* file = gState->files.find(vlfs_image::normalizePath(path));
    if (file == nullptr) {
        errno = ENOENT;
        return -1;
    }
    detachHandles(file);
    gState->files.erase(file);
    return commit() ? 0 : -1;
}

int renameFile(const char* oldPath, const char* newPath) {
    const std::string from = vlfs_image::normalizePath(oldPath);
    const std::string to = vlfs_image::normalizePath(newPath);
    MountedFile* source = gState->files.find(from);
    if (source == nullptr) {
        errno = ENOENT;
        return -1;
    }
    if (from == to) return 0;
    // Under the empty key the file could never be mounted again.
    if (to.empty()) {
        errno = EINVAL;
        return -1;
    }
    // Records stay where they are when creating the target grows the table.
    MountedFile& target = gState->files.entryOf(to);
    // Streams on the source lose their file.
    detachHandles(source);
    target.takeContentOf(*source);
    gState->files.erase(source);
    return commit() ? 0 : -1;
}

}  // namespace

}  // namespace vlfs_mounted

using vlfs_mounted::gState;
using vlfs_mounted::noThrow;

bool vlfs_write_entire_file(const char* path, const void* data, uint64_t size) {
    if (gState == nullptr || path == nullptr || (data == nullptr && size != 0)) return false;
    // No caller buffer can hold more than a file can; such a size is refused
    // like a null buffer instead of overflowing the pointer arithmetic.
    if (size > vlfs_image::kLongestInMemory) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    return noThrow(false, [&] { return vlfs_mounted::writeEntireFile(path, bytes, size); });
}

int vlfs_remove(const char* path) {
    if (gState == nullptr || path == nullptr) return -1;
    return noThrow(
        -1, [&] { return vlfs_mounted::removeFile(path); }, vlfs_mounted::setOutOfMemory);
}

int vlfs_rename(const char* oldPath, const char* newPath) {
    if (gState == nullptr || oldPath == nullptr || newPath == nullptr) return -1;
    return noThrow(
        -1, [&] { return vlfs_mounted::renameFile(oldPath, newPath); }, vlfs_mounted::setOutOfMemory);
}
