#include "image/path.h"

#include <cstring>

namespace vlfs_image {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// True when the `length` bytes at `path` are already in normal form: no
// backslash, and no empty, "." or ".." component. Most paths a program spells
// out and every name read from an image are, and they then cost the C
// library's scans (one for a backslash, one per component) and one copy
// instead of a test of every byte. Call it first on every path normalised.
bool isNormal(const char* path, size_t length) {
    if (std::memchr(path, '\\', length) != nullptr) return false;
    const char* end = path + length;
    for (const char* p = path;;) {
        const char* slash = static_cast<const char*>(std::memchr(p, '/', size_t(end - p)));
        const size_t n = size_t((slash != nullptr ? slash : end) - p);
        if (n == 0 || (p[0] == '.' && (n == 1 || (n == 2 && p[1] == '.')))) return false;
        if (slash == nullptr) return true;
        p = slash + 1;
    }
}

}  // namespace

void normalizePathInto(const char* path, std::string* out) {
    out->clear();
    if (path == nullptr) return;
    const size_t length = std::strlen(path);
    if (isNormal(path, length)) {
        out->assign(path, length);
        return;
    }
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
