#include "pack_diagnose.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>

#include "report.h"

namespace fs = std::filesystem;

namespace vlfs_tool {

namespace {

constexpr uintmax_t kLargestFile = 0xFFFFFFFFu;  // sizes are 32-bit on the image
constexpr size_t kLongestPath = 239;             // names are 240 bytes with their zero

// What keeps the regular file at `path` out of an image, or "" when nothing.
std::string problemWith(const fs::path& path, const fs::path& root) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return systemMessage(errno);
    close(fd);
    std::error_code ec;
    if (fs::file_size(path, ec) > kLargestFile && !ec)
        return "4 GiB or larger; an image holds smaller files only";
    // Below the root the walk yields no "." or ".." and no doubled "/", so
    // this is the image path, as long as `path` is not a link (a link is
    // stored under its target's path).
    const std::string relative = path.lexically_relative(root).generic_string();
    if (relative.size() > kLongestPath && !fs::is_symlink(path, ec)) {
        return "its image path is " + std::to_string(relative.size()) +
               " bytes; an image path holds at most " + std::to_string(kLongestPath);
    }
    return "";
}

}  // namespace

PackProblem diagnosePackFailure(const std::string& dir) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Every level open holds its path: below the depth where no image
        // path fits, going on would cost memory growing with the square of
        // the depth, and one descriptor per level.
        if (it.depth() > int(kLongestPath / 2)) it.disable_recursion_pending();
        if (!it->is_regular_file(ec)) continue;
        std::string cause = problemWith(it->path(), dir);
        if (!cause.empty()) return {it->path().string(), cause};
    }
    return {dir,
            "cannot be packed: the image builder refused the files (more than an image can number, or a file "
            "changed while it was read)"};
}

}  // namespace vlfs_tool
