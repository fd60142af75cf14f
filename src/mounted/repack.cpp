#include "mounted/repack.h"

#include <utility>

#include "image/layout.h"

bool buildImageFromMap(const FileMap& files, std::vector<uint8_t>* out) {
    if (out == nullptr) return false;
    // Views into the map instead of HostFile copies: the writer copies each
    // file's bytes straight from its MountedFile into the image.
    std::vector<vlfs_image::ImageFile> views;
    views.reserve(files.size());
    for (const auto& entry : files) {
        const MountedFile& f = entry.second;
        views.push_back({&entry.first, f.data.data(), f.data.size(), f.flags});
    }
    return vlfs_image::writeImage(views, out);
}

bool repackMountedState() {
    // A fresh vector, never the current image: until the new image is
    // complete, the bytes handed out by vlfs_image_data stay valid.
    std::vector<uint8_t> fresh;
    if (!buildImageFromMap(gState.files, &fresh)) return false;
    gState.image = std::move(fresh);
    gState.dirty = false;
    return true;
}
