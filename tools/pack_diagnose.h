// Why the library refused to image a directory. The directory builder only
// answers true or false, so after a refusal the tool looks for the cause
// itself, to name the file involved.
#ifndef VLFS_TOOL_PACK_DIAGNOSE_H
#define VLFS_TOOL_PACK_DIAGNOSE_H

#include <string>

namespace vlfs_tool {

struct PackProblem {
    std::string file;   // the host file involved, or the directory
    std::string cause;  // what a person should know about it
};

// Call after vlfs::build_image_from_directory returned false for the
// existing directory `dir`: returns the first regular file below it that
// cannot be read, is 4 GiB or larger, or whose image path is too long.
PackProblem diagnosePackFailure(const std::string& dir);

}  // namespace vlfs_tool

#endif  // VLFS_TOOL_PACK_DIAGNOSE_H
