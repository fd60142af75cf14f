// What the two halves of the streams share, the reading half (stream.cpp)
// and the writing half (stream_write.cpp, or read_only.cpp in builds without
// writing), with the whole-file read and the virtual files.
#ifndef VLFS_MOUNTED_STREAMS_H
#define VLFS_MOUNTED_STREAMS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "image/path.h"
#include "mounted/state.h"

#ifndef VLFS_READ_ONLY
#define VLFS_READ_ONLY 0
#endif

namespace vlfs_mounted {

// True in builds without writing (VLFS_READ_ONLY), which compile out what
// only writing needs.
constexpr bool kReadOnly = VLFS_READ_ONLY;

// The file a stream opens or a whole-file read returns under `key`, a
// normal path: a virtual file hides an image file. Null when there is none.
MountedFile* findMountedFile(std::string_view key);

// The file `path` names for reading, as findMountedFile of its normal form.
// A path spelled exactly as a key is found without being normalised. Call it
// for every read-only open and whole-file read.
MountedFile* findFileToRead(const char* path);

// The file a writable open of `key` gets: a virtual file there is first
// moved into `files` (over an entry there, in place, detaching the streams
// that read it), so writable streams only ever point into `files`; a missing
// file is created empty. Builds without writing have none. Call it for
// every writable open.
MountedFile* fileToWrite(std::string_view key);

// Paths up to this long are normalised on the stack.
constexpr size_t kStackKey = 256;

// Returns `use(key)` for `key`, the normal form of `path` (which need not be
// normal), or the empty result when it names no file. The form is made on
// the stack, and only a path longer than kStackKey takes heap for it, for
// the call alone: opening keeps no buffer that would lie in the heap for
// good. Call it for a path that may not be normal; a normal one passes
// through unchanged, at the cost of a copy.
template <typename Use>
auto withNormalForm(std::string_view path, Use&& use) -> decltype(use(path)) {
    char onStack[kStackKey];
    const std::unique_ptr<char[]> onHeap(path.size() > kStackKey ? new char[path.size()] : nullptr);
    char* key = onHeap ? onHeap.get() : onStack;
    const size_t length = vlfs_image::normalizePathTo(path, key);
    return length == 0 ? decltype(use(path))() : use(std::string_view(key, length));
}

// The byte count of a request of `count` elements of `size` bytes, or false
// when it does not fit in 64 bits. Call it for every read and write.
bool requestBytes(uint64_t size, uint64_t count, uint64_t* total);

}  // namespace vlfs_mounted

#endif  // VLFS_MOUNTED_STREAMS_H
