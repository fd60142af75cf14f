#include "host/selection.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstring>
#include <system_error>

#include "mounted/path.h"

namespace fs = std::filesystem;

namespace vlfs_host {

namespace {

// Matches the set that opens at `p` (just after its "[") against `c`. Sets
// `*end` past its "]" and returns whether `c` is in the set; returns false
// with `*end` null when the set has no "]", so the "[" is an ordinary
// character.
bool setMatches(const char* p, const char* patternEnd, unsigned char c, const char** end) {
    *end = nullptr;
    const bool negated = p < patternEnd && (*p == '!' || *p == '^');
    if (negated) ++p;
    bool in = false;
    // A "]" right after the opening (or its negation) belongs to the set.
    for (const char* q = p; q < patternEnd; ++q) {
        if (*q == ']' && q != p) {
            *end = q + 1;
            return in != negated;
        }
        const unsigned char low = static_cast<unsigned char>(*q);
        if (q + 2 < patternEnd && q[1] == '-' && q[2] != ']') {
            const unsigned char high = static_cast<unsigned char>(q[2]);
            in = in || (c >= low && c <= high);
            q += 2;
        } else {
            in = in || c == low;
        }
    }
    return false;
}

// The recursive matcher behind globMatches; a "*" tries every length it may
// take, shortest first.
bool matchFrom(const char* p, const char* pe, const char* t, const char* te, bool inPath) {
    while (p < pe) {
        if (*p == '*') {
            while (p < pe && *p == '*') ++p;
            for (const char* s = t;; ++s) {
                if (matchFrom(p, pe, s, te, inPath)) return true;
                if (s == te || (inPath && *s == '/')) return false;
            }
        }
        if (t == te) return false;
        const unsigned char c = static_cast<unsigned char>(*t);
        if (*p == '?') {
            if (inPath && c == '/') return false;
            ++p;
        } else if (*p == '[') {
            const char* end = nullptr;
            const bool in = setMatches(p + 1, pe, c, &end);
            if (end != nullptr) {
                if (!in || (inPath && c == '/')) return false;
                p = end;
            } else {
                if (c != '[') return false;
                ++p;
            }
        } else {
            if (static_cast<unsigned char>(*p) != c) return false;
            ++p;
        }
        ++t;
    }
    return t == te;
}

}  // namespace

bool globMatches(const std::string& pattern, const char* text, size_t length, bool inPath) {
    return matchFrom(pattern.data(), pattern.data() + pattern.size(), text, text + length, inPath);
}

PathFilter::PathFilter(const std::vector<std::string>& patterns) {
    for (std::string pattern : patterns) {
        const bool directory = !pattern.empty() && pattern.back() == '/';
        while (!pattern.empty() && pattern.back() == '/') pattern.pop_back();
        const size_t first = pattern.find_first_not_of('/');
        if (first == std::string::npos) continue;
        pattern.erase(0, first);
        Patterns& kind = directory ? directories_ : files_;
        (pattern.find('/') == std::string::npos ? kind.names : kind.paths).push_back(pattern);
        empty_ = false;
    }
}

bool PathFilter::Patterns::matches(const std::string& path, size_t length) const {
    for (const std::string& p : paths) {
        if (globMatches(p, path.data(), length, true)) return true;
    }
    if (names.empty()) return false;
    const size_t slash = path.rfind('/', length == 0 ? 0 : length - 1);
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    for (const std::string& n : names) {
        if (globMatches(n, path.data() + start, length - start, false)) return true;
    }
    return false;
}

bool PathFilter::excludesDirectory(const std::string& imagePath) const {
    return directories_.matches(imagePath, imagePath.size());
}

bool PathFilter::excludesFile(const std::string& imagePath) const {
    if (files_.matches(imagePath, imagePath.size())) return true;
    if (directories_.paths.empty() && directories_.names.empty()) return false;
    for (size_t slash = imagePath.find('/'); slash != std::string::npos;
         slash = imagePath.find('/', slash + 1)) {
        if (directories_.matches(imagePath, slash)) return true;
    }
    return false;
}

bool resolveListedFile(const std::string& root, const fs::path& canonicalRoot, const std::string& listed,
                       ListedFile* out, std::string* cause) {
    if (normalizePath(listed.c_str()).empty()) {
        *cause = "names no file";
        return false;
    }
    const fs::path host = fs::path(root) / listed;
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(host, error);
    if (error) {
        *cause = error.message();
        return false;
    }
    const fs::path relative = canonical.lexically_relative(canonicalRoot);
    if (relative.empty() || *relative.begin() == ".." || relative == ".") {
        *cause = "lies outside the directory";
        return false;
    }
    struct stat status;
    if (stat(host.c_str(), &status) != 0) {
        *cause = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        *cause = "not a regular file";
        return false;
    }
    out->hostPath = host.string();
    out->imagePath = normalizePath(relative.generic_string().c_str());
    out->size = uint64_t(status.st_size);
    return true;
}

}  // namespace vlfs_host
