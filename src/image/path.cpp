#include "image/path.h"

#include <cstring>

namespace vlfs_image {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

void normalizePathInto(const char* path, std::string* out) {
    out->clear();
    if (path == nullptr) return;
    // Components are appended as they are met; ".." cuts the last one off
    // again, which is why the result is built in place rather than joined.
    for (const char* p = path;;) {
        while (isSeparator(*p)) ++p;
        if (*p == 0) return;
        const char* start = p;
        while (*p != 0 && !isSeparator(*p)) ++p;
        const size_t n = size_t(p - start);
        if (start[0] == '.' && n == 1) continue;
        if (start[0] == '.' && n == 2 && start[1] == '.') {
            const size_t slash = out->rfind('/');
            out->resize(slash == std::string::npos ? 0 : slash);
            continue;
        }
        if (!out->empty()) out->push_back('/');
        out->append(start, n);
    }
}

std::string normalizePath(const char* path) {
    std::string result;
    // The result is never longer than the path: one allocation at most.
    if (path != nullptr) result.reserve(std::strlen(path));
    normalizePathInto(path, &result);
    return result;
}

}  // namespace vlfs_image
