/*
 * Turns each step of handling an image file (reading it, running the loader, mounting it,
 * exporting it) into a bool result, reporting any failure through fail with the file's path.
 * readImageFile underlies inspectImageFile and mountImageFile. When a mount is refused,
 * mountImageBytes runs check_image to tell a rejected image from one refused for memory.
 */
#include "image_file.h"

#include <errno.h>

#include "host_files.h"
#include "report.h"
#include "vlfs.h"

namespace vlfs_tool {

std::string invalidImage(const std::string& reason) { return "invalid image: " + reason; }

bool readImageFile(const std::string& path, std::vector<uint8_t>* bytes) {
    std::string cause;
    if (readWholeFile(path, bytes, &cause)) return true;
    fail(path, cause);
    return false;
}

bool inspectImageFile(const std::string& path, std::vector<uint8_t>* bytes, vlfs::ImageInfo* info) {
    if (!readImageFile(path, bytes)) return false;
    std::string reason;
    if (vlfs::inspect_image(*bytes, info, &reason)) return true;
    fail(path, invalidImage(reason));
    return false;
}

bool mountImageBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (vlfs_mount_image(bytes.data(), bytes.size())) return true;
    std::string reason;
    if (vlfs::check_image(bytes, &reason)) {
        // Every check passed: the mount was refused for its memory.
        fail(path, "mounting it needs more memory than --max-mount-bytes allows or the host has");
        return false;
    }
    fail(path, invalidImage(reason));
    return false;
}

bool mountImageFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    return readImageFile(path, &bytes) && mountImageBytes(path, bytes);
}

bool exportImageFile(const std::string& path) {
    // Cleared first, so a failed export that sets no errno is not reported with a stale reason.
    errno = 0;
    if (vlfs_export_image(path.c_str())) return true;
    fail(path, systemMessage(errno, "cannot be written"));
    return false;
}

}  // namespace vlfs_tool
