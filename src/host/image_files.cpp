// Image files on the host: imaging a directory into a file, and mounting a
// file, each in one call.
#include <string>
#include <vector>

#include "host/host_read.h"
#include "host/streamed_image.h"
#include "vlfs.h"
#include "vlfs_host.hpp"

namespace vlfs {

bool write_image_to_path(const std::string& directory, const std::string& outPath) {
    return write_image_to_path(directory, DirectorySelection(), outPath);
}

bool write_image_to_path(const std::string& directory, const DirectorySelection& selection,
                         const std::string& outPath) {
    // Streamed into the save's new temporary file, which replaces the output
    // only at the end: an image file inside `directory` is still the earlier
    // one while it is read. Where the output must be written in place, the
    // image is built in memory first.
    vlfs_host::StreamedImage image;
    return image.plan(directory, selection) && vlfs_platform::saveHostFile(outPath, image);
}

bool load_image_from_path(const std::string& hostPath) {
    std::vector<uint8_t> bytes;
    if (!vlfs_host::readHostFile(std::filesystem::path(hostPath), &bytes)) return false;
    return vlfs_mount_image(bytes.data(), bytes.size());
}

}  // namespace vlfs
