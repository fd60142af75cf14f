// Imaging a host directory in memory: every regular file below it that the
// selection takes, named by its path relative to the directory.
#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "host/host_read.h"
#include "host/reasons.h"
#include "host/selection.h"
#include "host/tree_walk.h"
#include "image/layout.h"
#include "vlfs_host.hpp"

namespace vlfs_host {

namespace {

// Why the builder refused `files` (taken from `hostPaths`): the first file
// the image cannot hold, by the builder's own check, else their number.
vlfs::DirectoryFailure refusal(const std::string& root, const std::vector<vlfs::HostFile>& files,
                               const std::vector<std::string>& hostPaths,
                               const std::vector<uint8_t>* outImage) {
    if (outImage == nullptr) return {root, "no image to build into"};
    for (size_t i = 0; i < files.size(); ++i) {
        const vlfs_image::PlanProblem problem =
            vlfs_image::checkImageFile(files[i].path.size(), files[i].data.size());
        if (problem != vlfs_image::PlanProblem::kNone) {
            return {hostPaths[i], describePlanProblem(problem, files[i].path.size())};
        }
    }
    return {root, describePlanProblem(vlfs_image::PlanProblem::kTooManyClusters, 0)};
}

}  // namespace

}  // namespace vlfs_host

namespace vlfs {

bool build_image_from_directory(const std::string& root, std::vector<uint8_t>* outImage,
                                std::vector<std::string>* outPaths) {
    return build_image_from_directory(root, DirectorySelection(), outImage, outPaths);
}

bool build_image_from_directory(const std::string& root, const DirectorySelection& selection,
                                std::vector<uint8_t>* outImage, std::vector<std::string>* outPaths,
                                DirectoryFailure* outFailure) {
    std::vector<HostFile> files;
    std::vector<std::string> hostPaths;  // of each file, to name one the image cannot hold
    DirectoryFailure why;
    const vlfs_host::TakeTreeFile take = [&](vlfs_host::WalkedFile& walked) {
        HostFile file;
        file.path = std::move(walked.imagePath);
        errno = 0;
        if (!vlfs_host::readHostFile(walked.hostPath, &file.data, &walked.identity)) {
            why = {walked.hostPath, vlfs_host::describeReadFailure(errno)};
            return false;
        }
        files.push_back(std::move(file));
        hostPaths.push_back(walked.hostPath);
        return true;
    };
    if (!vlfs_host::walkImageTree(root, take, selection)) {
        if (why.path.empty()) why = {root, vlfs_host::describeWalkFailure(root)};
        if (outFailure != nullptr) *outFailure = std::move(why);
        return false;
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
    if (!built && outFailure != nullptr) *outFailure = vlfs_host::refusal(root, files, hostPaths, outImage);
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
