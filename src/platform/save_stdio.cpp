// Host file output through the C library alone, which is all a bare-metal
// build has (its stdio reaches the host by semihosting): the target is
// truncated and written in place.
#include <cstddef>
#include <cstdio>
#include <limits>

#include "platform/save.h"

namespace vlfs_platform {

bool writeHostFile(const std::string& hostPath, const void* buffer, uint64_t length) {
    // A zero byte would cut the name short, and the bytes would land in a
    // file other than the one named.
    if (hostPath.find('\0') != std::string::npos) return false;
    if (length > std::numeric_limits<size_t>::max()) return false;
    std::FILE* file = std::fopen(hostPath.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = length == 0 || std::fwrite(buffer, 1, size_t(length), file) == length;
    // A buffered write may fail only when the buffer is flushed at close, so
    // the close belongs to the result.
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

}  // namespace vlfs_platform
