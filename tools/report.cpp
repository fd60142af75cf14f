/*
 * Prints the tool's one-line errors on stderr, returning the failure status, and turns errno
 * values into text, with a fallback when errno is 0.
 */
#include "report.h"

#include <cstdio>
#include <cstring>

namespace vlfs_tool {

int fail(const std::string& file, const std::string& cause) {
    std::fprintf(stderr, "vlfs: %s: %s\n", file.c_str(), cause.c_str());
    return 1;
}

std::string systemMessage(int err, const char* otherwise) {
    return err == 0 ? otherwise : std::strerror(err);
}

}  // namespace vlfs_tool
