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

size_t normalizePathTo(std::string_view path, char* out) {
    size_t n = 0;
    const char* p = path.data();
    const char* const end = p + path.size();
    for (;;) {
        while (p != end && isSeparator(*p)) ++p;
        if (p == end) return n;
        const char* start = p;
        while (p != end && !isSeparator(*p)) ++p;
        const size_t length = size_t(p - start);
        if (start[0] == '.' && (length == 1 || (length == 2 && start[1] == '.'))) {
            // ".." cuts the last component written off again, with its "/".
            if (length == 2) {
                while (n != 0 && out[n - 1] != '/') --n;
                if (n != 0) --n;
            }
            continue;
        }
        if (n != 0) out[n++] = '/';
        std::memcpy(out + n, start, length);
        n += length;
    }
}

}  // namespace vlfs_image
