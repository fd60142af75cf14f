// Image files as the subcommands meet them: read whole, checked by the
// loader, mounted, and saved back with the library's own export.
#ifndef VLFS_TOOL_IMAGE_FILE_H
#define VLFS_TOOL_IMAGE_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "vlfs_host.hpp"

namespace vlfs_tool {

// Reads the image file at `path` into `*bytes`. Reports the system's reason
// and returns false when it cannot.
bool readImageFile(const std::string& path, std::vector<uint8_t>* bytes);

// Reads the image file at `path` and runs the loader over it into `*info`.
// Reports why and returns false when the file cannot be read or the loader
// rejects it.
bool inspectImageFile(const std::string& path, std::vector<uint8_t>* bytes, vlfs::ImageInfo* info);

// Mounts `bytes`, read from `path`. Reports the loader's reason and returns
// false when the image is rejected.
bool mountImageBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Reads and mounts the image file at `path`, reporting failures.
bool mountImageFile(const std::string& path);

// Saves the mounted image over `path` with vlfs_export_image, which never
// destroys the file there before the new one is complete. Reports failures.
bool exportImageFile(const std::string& path);

// "invalid image: " and the loader's reason: the one wording of a rejection.
std::string invalidImage(const std::string& reason);

}  // namespace vlfs_tool

#endif  // VLFS_TOOL_IMAGE_FILE_H
