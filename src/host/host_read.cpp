#include "host/host_read.h"

#include <fstream>
#include <limits>

namespace vlfs_host {

bool readHostFile(const std::filesystem::path& hostPath, std::vector<uint8_t>* out) {
    if (out == nullptr) return false;
    // A zero byte would cut the name short and read some other file.
    if (hostPath.native().find(std::filesystem::path::value_type(0)) !=
        std::filesystem::path::string_type::npos) {
        return false;
    }
    std::ifstream in(hostPath, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const int64_t size = in.tellg();
    // Negative when the position cannot be told; too large only on hosts
    // whose memory cannot address the file.
    if (size < 0 || uint64_t(size) > std::numeric_limits<size_t>::max()) return false;
    in.seekg(0, std::ios::beg);
    // A directory opens on some hosts and measures as an absurd size (ext4
    // gives 2^63 - 1). Reading its first byte before anything is allocated
    // makes that a failed read instead of an impossible allocation.
    if (size > 0 && in.peek() == std::ifstream::traits_type::eof()) return false;
    out->assign(size_t(size), 0);
    if (size > 0) in.read(reinterpret_cast<char*>(out->data()), std::streamsize(size));
    return size == 0 || !in.fail();
}

}  // namespace vlfs_host
