#include "edit.h"

#include "vlfs.h"

namespace vlfs_tool {

bool namesAFile(const std::string& path) {
    const bool named = vlfs_register_virtual_file(path.c_str(), nullptr, 0);
    vlfs_clear_virtual_files();
    return named;
}

std::string cannotStore(const std::string& path) {
    return path + ": cannot be stored (an image path holds at most 239 bytes, a file less than 4 GiB)";
}

}  // namespace vlfs_tool
