// Image files on the host: imaging a directory into a file, and mounting a
// file, each in one call.
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "host/host_read.h"
#include "host/reasons.h"
#include "host/streamed_image.h"
#include "vlfs.h"
#include "vlfs_host.hpp"

namespace vlfs {

bool write_image_to_path(const std::string& directory, const std::string& outPath) {
    return write_image_to_path(directory, DirectorySelection(), outPath);
}

bool write_image_to_path(const std::string& directory, const DirectorySelection& selection,
                         const std::string& outPath, DirectoryFailure* outFailure) {
    // Streamed into the save's new temporary file, which replaces the output
    // only at the end: an image file inside `directory` is still the earlier
    // one while it is read. Where the output must be written in place, the
    // image is built in memory first.
    vlfs_host::StreamedImage image;
    DirectoryFailure why;
    if (!image.plan(directory, selection, &why)) {
        if (why.path.empty()) why.path = directory;
        if (outFailure != nullptr) *outFailure = std::move(why);
        return false;
    }
    errno = 0;
    if (vlfs_platform::saveHostFile(outPath, image)) return true;
    const int error = errno;
    if (outFailure != nullptr) {
        const std::string* file = image.failedFile();
        // A save sets errno whenever it fails; EAGAIN is a file of the
        // directory that changed since the walk (in a copy, or while the
        // image was built in memory for a write in place).
        const std::string message = vlfs_host::describeReadFailure(error);
        *outFailure = file != nullptr ? DirectoryFailure{*file, message} : DirectoryFailure{outPath, message};
    }
    errno = error;
    return false;
}

bool load_image_from_path(const std::string& hostPath) {
    std::vector<uint8_t> bytes;
    if (!vlfs_host::readHostFile(std::filesystem::path(hostPath), &bytes)) return false;
    return vlfs_mount_image(bytes.data(), bytes.size());
}

}  // namespace vlfs
