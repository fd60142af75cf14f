#include "mounted/path.h"

#include <cstring>
#include <vector>

namespace {

// True when `path` (measured into `*length`) is already in normal form: no
// backslash, and no empty, "." or ".." component. Names read from an image
// and most paths a program spells out are, and they then cost a few
// library scans, one per component, and one copy.
bool isNormal(const char* path, size_t* length) {
    const size_t n = std::strlen(path);
    *length = n;
    // A byte search within the measured length: the terminator is not sought.
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    if (n == 0 || std::memchr(path, '\\', n) != nullptr) return false;
    const char* const end = path + n;
    for (const char* start = path;;) {
        const char* slash = static_cast<const char*>(std::memchr(start, '/', size_t(end - start)));
        const char* stop = slash != nullptr ? slash : end;
        const size_t len = size_t(stop - start);
        if (len == 0 || (start[0] == '.' && (len == 1 || (len == 2 && start[1] == '.')))) return false;
        if (slash == nullptr) return true;
        start = slash + 1;
    }
}

}  // namespace

std::string normalizePath(const char* path) {
    if (path == nullptr) return std::string();
    size_t length;
    if (isNormal(path, &length)) return std::string(path, length);
    // Accepted components as (offset, length) into `path`; joined at the end,
    // so the result is built with one allocation.
    std::vector<std::pair<size_t, size_t>> parts;
    size_t total = 0;
    size_t start = 0;
    for (size_t i = 0; i <= length; ++i) {
        if (i < length && path[i] != '/' && path[i] != '\\') continue;
        const size_t n = i - start;
        if (n == 2 && path[start] == '.' && path[start + 1] == '.') {
            if (!parts.empty()) {
                total -= parts.back().second;
                parts.pop_back();
            }
        } else if (n != 0 && !(n == 1 && path[start] == '.')) {
            parts.emplace_back(start, n);
            total += n;
        }
        start = i + 1;
    }
    std::string result;
    if (parts.empty()) return result;
    result.reserve(total + parts.size() - 1);
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k != 0) result.push_back('/');
        result.append(path + parts[k].first, parts[k].second);
    }
    return result;
}
