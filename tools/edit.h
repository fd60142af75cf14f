// What put, rm and mv share: they change an image file through the library's
// own mount, whole-file operations and export, so the result is what a
// program using the library would have saved.
#ifndef VLFS_TOOL_EDIT_H
#define VLFS_TOOL_EDIT_H

#include <string>

namespace vlfs_tool {

// The message for a change whose rebuild of the image failed although the
// file itself can be stored (vlfs::check_image_path said so).
std::string cannotStore(const std::string& path);

}  // namespace vlfs_tool

#endif  // VLFS_TOOL_EDIT_H
