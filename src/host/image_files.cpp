// Image files on the host: imaging a directory into a file, and mounting a
// file, each in one call.
#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "host/directory_save.h"
#include "host/host_read.h"
#include "vlfs.h"
#include "vlfs_host.hpp"

namespace vlfs {

bool write_image_to_path(const std::string& directory, const std::string& outPath) {
    return write_image_to_path(directory, DirectorySelection(), outPath);
}

bool write_image_to_path(const std::string& directory, const DirectorySelection& selection,
                         const std::string& outPath, DirectoryFailure* outFailure) {
    DirectoryFailure why;
    if (vlfs_host::saveDirectoryImage(directory, selection, outPath, &why)) return true;
    if (outFailure != nullptr) *outFailure = std::move(why);
    return false;
}

bool load_image_from_path(const std::string& hostPath) {
    std::vector<uint8_t> bytes;
    if (!vlfs_host::readHostFile(std::filesystem::path(hostPath), &bytes)) return false;
    return vlfs_mount_image(bytes.data(), bytes.size());
}

}  // namespace vlfs
