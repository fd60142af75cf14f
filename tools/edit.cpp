/*
 * Supplies the editing subcommands' shared rebuild-failure text, with the given path as its
 * prefix.
 */
#include "edit.h"

namespace vlfs_tool {

std::string cannotStore(const std::string& path) {
    return path +
           ": the image cannot be rebuilt with it (more clusters than an image can number, or memory ran "
           "out)";
}

}  // namespace vlfs_tool
