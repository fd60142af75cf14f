// The normal form of a path as a string, for the writing calls and the host
// tools; builds without writing leave it out and normalise on the stack.
#include "image/path.h"

namespace vlfs_image {

void normalizePathInto(std::string_view path, std::string* out) {
    if (isNormalPath(path)) {
        out->assign(path.data(), path.size());
        return;
    }
    out->resize(path.size());
    out->resize(normalizePathTo(path, &(*out)[0]));
}

std::string normalizePath(const char* path) {
    std::string result;
    if (path != nullptr) normalizePathInto(path, &result);
    return result;
}

}  // namespace vlfs_image
