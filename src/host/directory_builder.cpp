// Imaging a host directory in memory: every regular file below it, named by
// its path relative to the directory.
#include <string>
#include <utility>
#include <vector>

#include "host/host_read.h"
#include "host/tree_walk.h"
#include "vlfs_host.hpp"

namespace vlfs {

bool build_image_from_directory(const std::string& root, std::vector<uint8_t>* outImage,
                                std::vector<std::string>* outPaths) {
    std::vector<HostFile> files;
    const bool walked = vlfs_host::walkImageTree(root, [&](vlfs_host::WalkedFile& walked) {
        HostFile file;
        file.path = std::move(walked.imagePath);
        if (!vlfs_host::readHostFile(walked.hostPath, &file.data, &walked.identity)) return false;
        files.push_back(std::move(file));
        return true;
    });
    if (!walked) return false;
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
