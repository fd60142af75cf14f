// Imaging a host directory: every regular file below it, named by its path
// relative to the directory.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "host/host_read.h"
#include "mounted/path.h"
#include "vlfs_host.hpp"

namespace fs = std::filesystem;

namespace vlfs {

namespace {

// The image path of a walked entry: its canonical path relative to the
// canonical root, normalised. The walk never descends into a link, so an
// entry that is not itself a link has the canonical root joined with its path
// below the root as its canonical path, and its path below the root (the walk
// path less `rootLength` bytes) is that relative path; only links cost a
// query of the file system. Call it once per regular file taken.
std::string imagePathOf(const fs::directory_entry& entry, size_t rootLength, const fs::path& canonicalRoot) {
    if (!entry.is_symlink()) return normalizePath(entry.path().generic_string().c_str() + rootLength);
    const fs::path target = fs::weakly_canonical(entry.path());
    return normalizePath(target.lexically_relative(canonicalRoot).generic_string().c_str());
}

}  // namespace

bool build_image_from_directory(const std::string& root, std::vector<uint8_t>* outImage,
                                std::vector<std::string>* outPaths) {
    const fs::path rootPath(root);
    if (!fs::is_directory(fs::status(rootPath))) return false;
    const fs::path canonicalRoot = fs::weakly_canonical(rootPath);
    // Walk paths are the root as given, one separator unless the root already
    // ends in one, then the names below it.
    const size_t rootLength = rootPath.generic_string().size() + (rootPath.has_filename() ? 1 : 0);

    std::vector<HostFile> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(rootPath)) {
        if (!entry.is_regular_file()) continue;
        HostFile file;
        file.path = imagePathOf(entry, rootLength, canonicalRoot);
        if (!readHostFile(entry.path(), &file.data)) return false;
        files.push_back(std::move(file));
    }
    std::vector<std::string> paths;
    if (outPaths != nullptr) {
        paths.reserve(files.size());
        for (const HostFile& file : files) paths.push_back(file.path);
    }
    const bool built = build_image_from_files(files, outImage);
    // Handed over only now, so that an allocation failure anywhere leaves the
    // caller's list as it was; a refused image still reports the paths.
    if (outPaths != nullptr) outPaths->swap(paths);
    return built;
}

}  // namespace vlfs
