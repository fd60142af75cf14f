// The host interface's image builder: a thin view over the one layout writer.
#include "image/layout.h"
#include "vlfs_host.hpp"

namespace vlfs {

bool build_image_from_files(const std::vector<HostFile>& hostFiles, std::vector<uint8_t>* out) {
    if (out == nullptr) return false;
    // Views in place of the copy of every file's contents that sorting would
    // otherwise need; the caller's list keeps its order.
    std::vector<vlfs_image::ImageFile> files;
    files.reserve(hostFiles.size());
    for (const HostFile& f : hostFiles) files.push_back({f.path, f.data.data(), f.data.size(), f.flags});
    return vlfs_image::writeImage(files, out);
}

}  // namespace vlfs
