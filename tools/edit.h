// What put, rm and mv share: they change an image file through the library's
// own mount, whole-file operations and export, so the result is what a
// program using the library would have saved.
#ifndef VLFS_TOOL_EDIT_H
#define VLFS_TOOL_EDIT_H

#include <string>

namespace vlfs_tool {

// True when `path` names a file once normalised. The flat interface accepts
// a path with no component (such as "/") for whole-file writes and renames
// and stores it as a nameless entry that no mount serves; the tool refuses
// it. Virtual-file registration refuses such paths, so it is asked.
bool namesAFile(const std::string& path);

// The message for a change whose rebuild of the image failed.
std::string cannotStore(const std::string& path);

}  // namespace vlfs_tool

#endif  // VLFS_TOOL_EDIT_H
