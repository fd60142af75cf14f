// The whole-file read of the flat interface: a file copied into a malloc'd
// buffer.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "image/path.h"
#include "mounted/guard.h"
#include "mounted/state.h"
#include "mounted/streams.h"
#include "vlfs.h"

namespace vlfs_mounted {

namespace {

// Copies the file `path` names into a buffer from std::malloc that the caller then owns, and sets
// the outputs only once the copy is made.
bool readEntireFile(const char* path, uint8_t** outData, uint64_t* outSize) {
    const MountedFile* file = findFileToRead(path);
    if (file == nullptr) return false;
    const size_t length = size_t(file->size());
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(length));
    // malloc(0) may return null, so an empty file still succeeds, with a null buffer and size 0.
    if (buffer == nullptr && length != 0) return false;
    if (length != 0) std::memcpy(buffer, file->bytes(), length);
    *outData = buffer;
    *outSize = length;
    return true;
}

}  // namespace

}  // namespace vlfs_mounted

using vlfs_mounted::gState;
using vlfs_mounted::noThrow;

bool vlfs_read_entire_file(const char* path, uint8_t** outData, uint64_t* outSize) {
    // Outputs are cleared before any other check, so every later failure, a missing file included,
    // leaves them null and 0.
    if (outData == nullptr || outSize == nullptr) return false;
    *outData = nullptr;
    *outSize = 0;
    if (gState == nullptr || path == nullptr) return false;
    return noThrow(false, [&] { return vlfs_mounted::readEntireFile(path, outData, outSize); });
}
