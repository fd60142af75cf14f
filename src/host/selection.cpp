#include "host/selection.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "image/path.h"

namespace fs = std::filesystem;

namespace vlfs_host {

namespace {

// Matches the set that opens at `p` (just after its "[") against `c`. Sets
// `*end` past its "]" and returns whether `c` is in the set; returns false
// with `*end` null when the set has no "]", so the "[" is an ordinary
// character. Call it at each "[" of a pattern.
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
// take, shortest first. Call it for the rest of a pattern against the rest of
// a text.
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

// The literal characters a text must end with to match `pattern`: those
// after its last wildcard, so most texts are turned away by one comparison.
// Call it once per pattern compiled.
std::string literalTail(const std::string& pattern) {
    const size_t wildcard = pattern.find_last_of("*?[");
    return wildcard == std::string::npos ? pattern : pattern.substr(wildcard + 1);
}

}  // namespace

bool globMatches(const std::string& pattern, const char* text, size_t length, bool inPath) {
    return matchFrom(pattern.data(), pattern.data() + pattern.size(), text, text + length, inPath);
}

PathFilter::PathFilter(const std::vector<std::string>& patterns) {
    for (std::string pattern : patterns) {
        const bool directory = !pattern.empty() && pattern.back() == '/';
        while (!pattern.empty() && pattern.back() == '/') pattern.pop_back();
        // Any "/" left, a leading one too, makes a pattern of whole paths.
        const bool wholePath = pattern.find('/') != std::string::npos;
        const size_t first = pattern.find_first_not_of('/');
        if (first == std::string::npos) continue;
        pattern.erase(0, first);
        Patterns& kind = directory ? directories_ : files_;
        const Pattern compiled{pattern, literalTail(pattern)};
        (wholePath ? kind.paths : kind.names).push_back(compiled);
        empty_ = false;
    }
}

bool PathFilter::Pattern::matches(const char* text, size_t length, bool inPath) const {
    if (tail.size() > length || std::memcmp(text + length - tail.size(), tail.data(), tail.size()) != 0)
        return false;
    return globMatches(glob, text, length, inPath);
}

bool PathFilter::Patterns::matches(const char* path, size_t length) const {
    for (const Pattern& p : paths) {
        if (p.matches(path, length, true)) return true;
    }
    if (names.empty()) return false;
    size_t start = length;
    while (start > 0 && path[start - 1] != '/') --start;
    for (const Pattern& n : names) {
        if (n.matches(path + start, length - start, false)) return true;
    }
    return false;
}

bool PathFilter::excludesDirectory(const char* imagePath, size_t length) const {
    return directories_.matches(imagePath, length);
}

bool PathFilter::excludesFile(const std::string& imagePath, bool directoriesChecked) const {
    if (files_.matches(imagePath.data(), imagePath.size())) return true;
    if (directoriesChecked || directories_.empty()) return false;
    for (size_t slash = imagePath.find('/'); slash != std::string::npos;
         slash = imagePath.find('/', slash + 1)) {
        if (directories_.matches(imagePath.data(), slash)) return true;
    }
    return false;
}

bool resolveListedFile(const std::string& root, const fs::path& canonicalRoot, const std::string& listed,
                       ListedFile* out, std::string* cause) {
    const fs::path host = fs::path(root) / listed;
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(host, error);
    if (error) {
        *cause = error.message();
        return false;
    }
    const fs::path relative = canonical.lexically_relative(canonicalRoot);
    if (relative.empty() || *relative.begin() == "..") {
        *cause = "lies outside the directory";
        return false;
    }
    FileIdentity identity;
    bool regular = false;
    if (!measureHostFile(host, &identity, &regular)) {
        *cause = std::strerror(errno);
        return false;
    }
    if (!regular) {
        *cause = "not a regular file";
        return false;
    }
    out->hostPath = host.string();
    out->imagePath = vlfs_image::normalizePath(relative.generic_string().c_str());
    out->identity = identity;
    return true;
}

bool walkListedFiles(const std::string& root, const TakeTreeFile& take, const PathFilter& filter,
                     const std::vector<std::string>& listed) {
    const std::filesystem::path canonicalRoot =
        std::filesystem::weakly_canonical(std::filesystem::path(root));
    std::unordered_set<std::string> taken;
    for (const std::string& path : listed) {
        ListedFile found;
        std::string cause;
        if (!resolveListedFile(root, canonicalRoot, path, &found, &cause)) return false;
        if (filter.excludesFile(found.imagePath) || !taken.insert(found.imagePath).second) continue;
        WalkedFile file{found.hostPath, std::move(found.imagePath), found.identity};
        if (!take(file)) return false;
    }
    return true;
}

}  // namespace vlfs_host
