// Path normalisation against a plain model of its rules, plus the shape of
// every result and idempotence. The library takes the input as a
// zero-terminated string, so bytes after a zero byte are not part of it.
// Also checks the test for paths already normal against the same model.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "image/path.h"

namespace {

// The rules spelled out as directly as possible: split at "/" and "\", drop
// empty and "." components, let ".." take back the one before it.
std::string modelNormalize(const std::string& path) {
    std::vector<std::string> kept;
    std::string component;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/' && path[i] != '\\') {
            component += path[i];
            continue;
        }
        if (component == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (!component.empty() && component != ".") {
            kept.push_back(component);
        }
        component.clear();
    }
    std::string joined;
    for (const std::string& c : kept) joined += (joined.empty() ? "" : "/") + c;
    return joined;
}

// No leading, trailing or doubled "/", no backslash, no "." or ".."
// component.
bool hasNormalShape(const std::string& path) {
    if (path.empty()) return true;
    if (path.find('\\') != std::string::npos || path.find("//") != std::string::npos) return false;
    if (path.front() == '/' || path.back() == '/') return false;
    const std::string framed = "/" + path + "/";
    return framed.find("/./") == std::string::npos && framed.find("/../") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string path = input.substr(0, input.find('\0'));
    const std::string normal = vlfs_image::normalizePath(path.c_str());
    FUZZ_CHECK(normal == modelNormalize(path));
    FUZZ_CHECK(hasNormalShape(normal));
    FUZZ_CHECK(vlfs_image::normalizePath(normal.c_str()) == normal);
    FUZZ_CHECK(normal.size() <= path.size());
    // Lookups take a path as it stands when it counts as normal.
    FUZZ_CHECK(vlfs_image::isNormalPath(path) == (!path.empty() && normal == path));
    // The loader normalises names that are not zero-terminated.
    std::string into = "left over";
    vlfs_image::normalizePathInto(std::string_view(input.data(), path.size()), &into);
    FUZZ_CHECK(into == normal);
    return 0;
}
