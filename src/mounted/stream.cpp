// The stream half of the flat interface: opening, reading, writing, seeking
// and flushing files of the mounted state through VLFSFile handles.
//
// Deliberate departures from standard I/O: a mode is a set of characters
// ("r+" creates a missing file, "a" can read, append mode only places the
// initial position), vlfs_ftell ignores a pushed-back byte, and there is no
// vlfs_fflush(NULL). A handle whose file left its map (removed, renamed away,
// a virtual file dropped, a remount) is detached: its file is null and every
// call takes the "no file" path.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "image/path.h"
#include "mounted/guard.h"
#include "mounted/handle.h"
#include "mounted/state.h"
#include "mounted/streams.h"
#include "vlfs.h"

namespace vlfs_mounted {

MountedFile* findMountedFile(std::string_view key) {
    const uint32_t hash = hashKey(key);
    // Most programs register no virtual file; they then pay one lookup.
    if (!gState->virtualFiles.empty()) {
        if (MountedFile* v = gState->virtualFiles.find(key, hash)) return v;
    }
    return gState->files.find(key, hash);
}

MountedFile* findFileToRead(const char* path) {
    // Keys are normal paths, so a path equal to one is its own normal form;
    // only a path that finds nothing as spelled is normalised.
    const std::string_view spelled(path);
    if (MountedFile* file = findMountedFile(spelled)) return file;
    return withNormalForm(spelled, findMountedFile);
}

// The byte count of a request of `count` elements of `size` bytes, or false
// when it does not fit in 64 bits. The division runs only for factors of
// 2^32 or more, so ordinary calls pay one test.
bool requestBytes(uint64_t size, uint64_t count, uint64_t* total) {
    if (((size | count) >> 32) != 0 && count > std::numeric_limits<uint64_t>::max() / size) return false;
    *total = size * count;
    return true;
}

namespace {

// What a mode asks for. Only which characters occur counts, so order,
// repeats and "b" do not matter.
struct Mode {
    bool readable;  // "r", "+" or "a"
    bool writable;  // "w", "a" or "+"
    bool append;    // "a": start at the end
    bool truncate;  // "w": empty the file
};

// Reads `mode` in one pass; call it once per open.
Mode parseMode(const char* mode) {
    bool r = false, w = false, a = false, plus = false;
    for (const char* c = mode; *c != 0; ++c) {
        r = r || *c == 'r';
        w = w || *c == 'w';
        a = a || *c == 'a';
        plus = plus || *c == '+';
    }
    return {r || plus || a, w || a || plus, a, w};
}

VLFSFile* openFile(const char* path, const char* mode) {
    const Mode m = parseMode(mode);
    MountedFile* file;
    if (m.writable) {
        if (kReadOnly) return nullptr;
        const std::string_view spelled(path);
        file =
            vlfs_image::isNormalPath(spelled) ? fileToWrite(spelled) : withNormalForm(spelled, fileToWrite);
    } else {
        file = findFileToRead(path);
    }
    if (file == nullptr) return nullptr;
    VLFSFile* handle = openHandle(file);
    // Nothing of the old content is kept, so a view is not copied first.
    if (m.truncate) file->pointAt(nullptr, 0);
    handle->position = m.append ? file->size() : 0;
    handle->readable = m.readable;
    handle->writable = m.writable;
    return handle;
}

}  // namespace

}  // namespace vlfs_mounted

using vlfs_mounted::gState;
using vlfs_mounted::noThrow;

VLFSFile* vlfs_fopen(const char* path, const char* mode) {
    if (gState == nullptr || path == nullptr || mode == nullptr) return nullptr;
    return noThrow<VLFSFile*>(nullptr, [&] { return vlfs_mounted::openFile(path, mode); });
}

VLFSFile* vlfs_freopen(const char* path, const char* mode, VLFSFile* handle) {
    if (handle != nullptr) vlfs_fclose(handle);
    return vlfs_fopen(path, mode);
}

int vlfs_fclose(VLFSFile* handle) {
    if (handle == nullptr) return -1;
    // Released on every way out: the caller gave the handle up, and writes
    // that a failed flush kept stay in `files` for the next repack.
    const int result = vlfs_fflush(handle);
    vlfs_mounted::releaseHandle(handle);
    return result;
}

uint64_t vlfs_fread(void* buffer, uint64_t size, uint64_t count, VLFSFile* handle) {
    if (buffer == nullptr || handle == nullptr || handle->file == nullptr || size == 0 || count == 0 ||
        !handle->readable)
        return 0;
    uint64_t total;
    if (!vlfs_mounted::requestBytes(size, count, &total)) return 0;
    const vlfs_mounted::MountedFile& file = *handle->file;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    // What a stream delivers lies in memory, so it is counted in words.
    size_t delivered = 0;
    if (handle->pushback >= 0) {
        out[0] = uint8_t(handle->pushback);
        handle->pushback = -1;
        delivered = 1;
    }
    if (handle->position < file.size()) {
        const size_t at = size_t(handle->position);
        size_t n = file.size() - at;
        if (total - delivered < n) n = size_t(total - delivered);
        std::memcpy(out + delivered, file.bytes() + at, n);
        handle->position = at + n;
        delivered += n;
    }
    handle->eof = delivered < total;
    return delivered == total ? count : size > delivered ? 0 : delivered / size_t(size);
}

int vlfs_fseek(VLFSFile* handle, int64_t offset, int origin) {
    if (handle == nullptr || handle->file == nullptr) return -1;
    uint64_t base;
    if (origin == VLFS_SEEK_SET) {
        base = 0;
    } else if (origin == VLFS_SEEK_CUR) {
        base = handle->position;
    } else if (origin == VLFS_SEEK_END) {
        base = handle->file->size();
    } else {
        handle->error = true;
        return -1;
    }
    // The base never exceeds INT64_MAX, so a sum past it wraps to a negative
    // value in two's complement and is refused like any negative target.
    const int64_t target = int64_t(base + uint64_t(offset));
    if (target < 0) {
        handle->error = true;
        return -1;
    }
    handle->position = uint64_t(target);
    handle->pushback = -1;
    handle->eof = false;
    return 0;
}

int64_t vlfs_ftell(VLFSFile* handle) { return handle == nullptr ? -1 : int64_t(handle->position); }

int vlfs_feof(VLFSFile* handle) { return handle != nullptr && handle->eof ? 1 : 0; }

int vlfs_ferror(VLFSFile* handle) { return handle != nullptr && handle->error ? 1 : 0; }

void vlfs_clearerr(VLFSFile* handle) {
    if (handle == nullptr) return;
    handle->eof = false;
    handle->error = false;
}

int vlfs_getc(VLFSFile* handle) {
    // The common case of a one-byte vlfs_fread, with the same effects.
    if (handle != nullptr && handle->readable && handle->pushback < 0 && handle->file != nullptr &&
        handle->position < handle->file->size()) {
        handle->eof = false;
        return handle->file->bytes()[size_t(handle->position++)];
    }
    uint8_t byte;
    return vlfs_fread(&byte, 1, 1, handle) == 1 ? byte : -1;
}

int vlfs_ungetc(int byte, VLFSFile* handle) {
    if (handle == nullptr || byte == -1) return -1;
    handle->pushback = byte & 0xFF;
    handle->eof = false;
    return handle->pushback;
}
