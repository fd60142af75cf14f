#include "mounted/host_write.h"

#include <cstddef>
#include <cstdio>
#include <limits>

#include "mounted/safe_save_posix.h"

#if !VLFS_POSIX_SAVE
namespace {

// Truncates and writes the target through the C library alone, which is all a
// bare-metal build has (its stdio reaches the host by semihosting). Call it
// only where the atomic save is not available.
bool writeInPlace(const std::string& hostPath, const void* buffer, uint64_t length) {
    if (length > std::numeric_limits<size_t>::max()) return false;
    std::FILE* file = std::fopen(hostPath.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = length == 0 || std::fwrite(buffer, 1, size_t(length), file) == length;
    // A buffered write may fail only when the buffer is flushed at close, so
    // the close belongs to the result.
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

}  // namespace
#endif

bool writeHostFile(const std::string& hostPath, const void* buffer, uint64_t length) {
#if VLFS_POSIX_SAVE
    return saveHostFile(hostPath, buffer, length);
#else
    // A zero byte would cut the name short, and the bytes would land in a
    // file other than the one named.
    if (hostPath.find('\0') != std::string::npos) return false;
    return writeInPlace(hostPath, buffer, length);
#endif
}
