// Imaging a host directory in memory: every regular file below it that the
// selection takes, named by its path relative to the directory.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "host/host_read.h"
#include "host/selection.h"
#include "host/tree_walk.h"
#include "vlfs_host.hpp"

namespace vlfs {

bool build_image_from_directory(const std::string& root, std::vector<uint8_t>* outImage,
                                std::vector<std::string>* outPaths) {
    return build_image_from_directory(root, DirectorySelection(), outImage, outPaths);
}

bool build_image_from_directory(const std::string& root, const DirectorySelection& selection,
                                std::vector<uint8_t>* outImage, std::vector<std::string>* outPaths) {
    std::vector<HostFile> files;
    const vlfs_host::TakeTreeFile take = [&](vlfs_host::WalkedFile& walked) {
        HostFile file;
        file.path = std::move(walked.imagePath);
        if (!vlfs_host::readHostFile(walked.hostPath, &file.data, &walked.identity)) return false;
        files.push_back(std::move(file));
        return true;
    };
    if (!vlfs_host::walkImageTree(root, take, selection)) return false;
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

bool check_directory_selection(const std::string& root, const DirectorySelection& selection,
                               std::string* outPath, std::string* outReason) {
    if (!selection.onlyListed) return true;
    const std::filesystem::path canonicalRoot =
        std::filesystem::weakly_canonical(std::filesystem::path(root));
    for (const std::string& listed : selection.files) {
        vlfs_host::ListedFile found;
        std::string reason;
        if (vlfs_host::resolveListedFile(root, canonicalRoot, listed, &found, &reason)) continue;
        if (outPath != nullptr) *outPath = listed;
        if (outReason != nullptr) *outReason = reason;
        return false;
    }
    return true;
}

}  // namespace vlfs
