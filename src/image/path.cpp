#include "image/path.h"

#include <cstring>

namespace vlfs_image {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

// Most paths a program spells out and every name read from an image are
// normal; they then cost the C library's scans (one for a backslash, one per
// component) instead of a test of every byte.
bool isNormalPath(std::string_view path) {
    if (path.empty() || std::memchr(path.data(), '\\', path.size()) != nullptr) return false;
    const char* end = path.data() + path.size();
    for (const char* p = path.data();;) {
        const char* slash = static_cast<const char*>(std::memchr(p, '/', size_t(end - p)));
        const size_t n = size_t((slash != nullptr ? slash : end) - p);
        if (n == 0 || (p[0] == '.' && (n == 1 || (n == 2 && p[1] == '.')))) return false;
        if (slash == nullptr) return true;
        p = slash + 1;
    }
}

void normalizePathInto(std::string_view path, std::string* out) {
    if (isNormalPath(path)) {
        out->assign(path.data(), path.size());
        return;
    }
    out->clear();
    // Components are appended as they are met; ".." cuts the last one off
    // again, which is why the result is built in place rather than joined.
    const char* p = path.data();
    const char* const end = p + path.size();
    for (;;) {
        while (p != end && isSeparator(*p)) ++p;
        if (p == end) return;
        const char* start = p;
        while (p != end && !isSeparator(*p)) ++p;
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
    if (path == nullptr) return result;
    const std::string_view view(path);
    // The result is never longer than the path: one allocation at most.
    result.reserve(view.size());
    normalizePathInto(view, &result);
    return result;
}

}  // namespace vlfs_image
