// Whole-file calls of the flat interface: read a file into a malloc'd
// buffer, create or replace one, remove one, move one. The three that change
// the map rebuild the image before they return.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "mounted/path.h"
#include "mounted/repack.h"
#include "mounted/state.h"
#include "vlfs.h"

namespace {

// The file a whole-file read returns under `key`: a virtual file hides an
// image file.
const MountedFile* findMountedFileConst(const std::string& key) {
    const auto v = gState.virtualFiles.find(key);
    if (v != gState.virtualFiles.end()) return &v->second;
    const auto f = gState.files.find(key);
    return f == gState.files.end() ? nullptr : &f->second;
}

// Call after every change of `files` made by this file's calls.
bool commit() {
    gState.dirty = true;
    return repackMountedState();
}

}  // namespace

bool vlfs_read_entire_file(const char* path, uint8_t** outData, uint64_t* outSize) {
    if (outData == nullptr || outSize == nullptr) return false;
    *outData = nullptr;
    *outSize = 0;
    if (!gState.mounted || path == nullptr) return false;
    const MountedFile* file = findMountedFileConst(normalizePath(path));
    if (file == nullptr) return false;
    const size_t length = file->data.size();
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(length));
    if (buffer == nullptr && length != 0) return false;
    if (length != 0) std::memcpy(buffer, file->data.data(), length);
    *outData = buffer;
    *outSize = length;
    return true;
}

bool vlfs_write_entire_file(const char* path, const void* data, uint64_t size) {
    if (!gState.mounted || path == nullptr || (data == nullptr && size != 0)) return false;
    // No caller buffer can hold more than a file can; such a size is refused
    // like a null buffer instead of overflowing the pointer arithmetic below.
    if (size > std::vector<uint8_t>().max_size()) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // Everything that can fail to allocate runs before the map changes.
    std::vector<uint8_t> copy(bytes, bytes + size_t(size));
    const std::string key = normalizePath(path);
    MountedFile& file = gState.files[key];
    const auto v = gState.virtualFiles.find(key);
    if (v != gState.virtualFiles.end()) {
        detachHandles(&v->second);
        gState.virtualFiles.erase(v);
    }
    // In place: streams open on the replaced file keep it and see the new
    // bytes; its flag word stays.
    file.data = std::move(copy);
    return commit();
}

int vlfs_remove(const char* path) {
    if (!gState.mounted || path == nullptr) return -1;
    const auto it = gState.files.find(normalizePath(path));
    if (it == gState.files.end()) {
        errno = ENOENT;
        return -1;
    }
    detachHandles(&it->second);
    gState.files.erase(it);
    return commit() ? 0 : -1;
}

int vlfs_rename(const char* oldPath, const char* newPath) {
    if (!gState.mounted || oldPath == nullptr || newPath == nullptr) return -1;
    const std::string from = normalizePath(oldPath);
    const std::string to = normalizePath(newPath);
    const auto it = gState.files.find(from);
    if (it == gState.files.end()) {
        errno = ENOENT;
        return -1;
    }
    if (from == to) return 0;
    // References survive the rehash that creating the target may cause;
    // iterators do not.
    MountedFile& source = it->second;
    MountedFile& target = gState.files[to];
    target.data = std::move(source.data);
    target.flags = source.flags;
    detachHandles(&source);
    gState.files.erase(from);
    return commit() ? 0 : -1;
}
