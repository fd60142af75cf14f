#include "mounted/repack.h"

#include "image/layout.h"

bool buildImageFromMap(const FileMap& files, std::vector<uint8_t>* out, std::vector<uint8_t>* spare) {
    if (out == nullptr) return false;
    // Views into the map instead of HostFile copies: the writer copies each
    // file's bytes straight from its MountedFile into the image.
    std::vector<vlfs_image::ImageFile> views;
    views.reserve(files.size());
    for (const auto& entry : files) {
        const MountedFile& f = entry.second;
        views.push_back({&entry.first, f.data.data(), f.data.size(), f.flags});
    }
    return vlfs_image::writeImage(views, out, spare);
}

bool repackMountedState() {
    // Built into the spare storage, never over the current image: until the
    // new image is complete, the bytes handed out by vlfs_image_data stay
    // valid. The replaced image's storage becomes the next spare.
    if (!buildImageFromMap(gState.files, &gState.image, &gState.spareImage)) return false;
    gState.dirty = false;
    return true;
}
