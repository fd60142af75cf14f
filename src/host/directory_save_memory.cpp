// A directory's image saved by hosts without descriptors to copy between
// (Windows, a host with the standard library alone): the image is built in
// memory, every file read whole as the walk measured it, then saved in one
// piece. The saved bytes are those of the streamed save of POSIX hosts.
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "host/directory_save.h"
#include "host/reasons.h"
#include "platform/save.h"

namespace vlfs_host {

bool saveDirectoryImage(const std::string& directory, const vlfs::DirectorySelection& selection,
                        const std::string& outPath, vlfs::DirectoryFailure* why) {
    std::vector<uint8_t> image;
    if (!vlfs::build_image_from_directory(directory, selection, &image, nullptr, why)) {
        if (why->path.empty()) why->path = directory;
        return false;
    }
    errno = 0;
    if (vlfs_platform::writeHostFile(outPath, image.data(), image.size())) return true;
    const int error = errno;
    *why = {outPath, describeReadFailure(error)};
    errno = error;
    return false;
}

}  // namespace vlfs_host
