// The writing half of the streams: writable opens, writes and flushes.
// Builds without writing (VLFS_READ_ONLY) leave this file out.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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
    MountedFile* v = gState.virtualFiles.find(key);
    if (v == nullptr) return;
    gState.files.entryOf(key).takeContentOf(*v);
    detachHandles(v);
    gState.virtualFiles.erase(v);
}

// Call for a write whose end lies past the file's end: stores `n` bytes at
// `at`, zero-filling any gap before it, and copies each written byte once.
// The one allocation comes first, so when it fails the file is unchanged;
// doubling keeps long runs of small appends amortised.
void writePastEnd(std::vector<uint8_t>& data, size_t at, const uint8_t* in, size_t n) {
    if (at + n > data.capacity()) {
        const size_t longest = data.max_size();
        const size_t doubled = data.capacity() > longest / 2 ? longest : 2 * data.capacity();
        data.reserve(std::max(at + n, doubled));
    }
    const size_t old = data.size();
    if (at >= old) {
        data.resize(at);
        data.insert(data.end(), in, in + n);
    } else {
        std::memcpy(data.data() + at, in, old - at);
        data.insert(data.end(), in + (old - at), in + n);
    }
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
    // The end must stay within the longest file a vector can hold; both then
    // fit in size_t.
    const uint64_t longest = std::vector<uint8_t>().max_size();
    if (handle->position > longest || n > longest - handle->position) return 0;
    std::vector<uint8_t>& data = file.ownBytes();
    const size_t at = size_t(handle->position);
    if (at + n <= data.size()) {
        std::memcpy(data.data() + at, in, size_t(n));
    } else {
        writePastEnd(data, at, in, size_t(n));
    }
    handle->position = at + n;
    handle->modified = true;
    gState.dirty = true;
    return count;
}

}  // namespace

MountedFile* fileToWrite(std::string_view key) {
    promoteVirtualFile(key);
    return &gState.files.entryOf(key);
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
