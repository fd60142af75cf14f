// The writing half of the streams: writable opens, writes and flushes.
// Builds without writing (VLFS_READ_ONLY) leave this file out.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "mounted/guard.h"
#include "mounted/handle.h"
#include "mounted/repack.h"
#include "mounted/state.h"
#include "mounted/streams.h"
#include "vlfs.h"

namespace vlfs_mounted {

namespace {

// Call on every writable open: moves a virtual file under `key` into `files`
// (over an entry there, in place), so writable handles only ever point into
// `files`. Streams reading the virtual entry are detached.
void promoteVirtualFile(std::string_view key) {
    MountedFile* v = gState->virtualFiles.find(key);
    if (v == nullptr) return;
    gState->files.entryOf(key).takeContentOf(*v);
    detachHandles(v);
    gState->virtualFiles.erase(v);
}

int flush(VLFSFile* handle) {
    if (!handle->modified) return 0;
    // A detached stream's writes went with its file; repacking would commit
    // whatever state happens to be mounted now, so it fails instead.
    if (handle->file == nullptr || !repackMountedState()) {
        handle->error = true;
        return -1;
    }
    handle->modified = false;
    return 0;
}

uint64_t write(const uint8_t* in, uint64_t size, uint64_t count, VLFSFile* handle) {
    uint64_t n;
    if (!requestBytes(size, count, &n)) return 0;
    MountedFile& file = *handle->file;
    // The end must stay within the longest file memory can hold; both then
    // fit in size_t.
    if (handle->position > vlfs_image::kLongestInMemory ||
        n > vlfs_image::kLongestInMemory - handle->position)
        return 0;
    const size_t at = size_t(handle->position);
    std::memcpy(file.bytesToWrite(at, size_t(n)), in, size_t(n));
    handle->position = at + n;
    handle->modified = true;
    gState->dirty = true;
    return count;
}

}  // namespace

MountedFile* fileToWrite(std::string_view key) {
    promoteVirtualFile(key);
    return &gState->files.entryOf(key);
}

}  // namespace vlfs_mounted

using vlfs_mounted::noThrow;

int vlfs_fflush(VLFSFile* handle) {
    if (handle == nullptr) return -1;
    return noThrow(
        -1, [&] { return vlfs_mounted::flush(handle); }, [&] { handle->error = true; });
}

uint64_t vlfs_fwrite(const void* buffer, uint64_t size, uint64_t count, VLFSFile* handle) {
    if (buffer == nullptr || handle == nullptr || handle->file == nullptr || size == 0 || count == 0 ||
        !handle->writable)
        return 0;
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    return noThrow<uint64_t>(
        0, [&] { return vlfs_mounted::write(in, size, count, handle); }, [&] { handle->error = true; });
}
