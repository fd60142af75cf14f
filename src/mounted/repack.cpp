#include "mounted/repack.h"

#include "image/layout.h"

namespace vlfs_mounted {

namespace {

// Views of every file of `files`, each with its file's index in `*owners`,
// for the writer to copy each file's bytes straight from where they are
// into the image.
std::vector<vlfs_image::ImageFile> viewsOf(const FileMap& files, std::vector<const MountedFile*>* owners) {
    std::vector<vlfs_image::ImageFile> views;
    views.reserve(files.size());
    owners->reserve(files.size());
    for (const auto& entry : files) {
        const MountedFile& f = entry.second;
        vlfs_image::ImageFile view{&entry.first, f.bytes(), f.size(), f.flags};
        view.source = views.size();
        views.push_back(view);
        owners->push_back(&f);
    }
    return views;
}

}  // namespace

bool buildImageFromMap(const FileMap& files, std::vector<uint8_t>* out) {
    if (out == nullptr) return false;
    std::vector<const MountedFile*> owners;
    std::vector<vlfs_image::ImageFile> views = viewsOf(files, &owners);
    std::vector<uint8_t> image;
    if (!vlfs_image::writeImage(views, &image)) return false;
    out->swap(image);
    return true;
}

bool repackMountedState() {
    std::vector<const MountedFile*> owners;
    std::vector<vlfs_image::ImageFile> views = viewsOf(gState.files, &owners);
    // Built beside the current image, never over it: the files are read from
    // it, and until the new image is complete the bytes handed out by
    // vlfs_image_data stay valid.
#if VLFS_SPARE_IMAGE
    // The spare's storage is written; the replaced image's becomes the next
    // spare, its bytes intact while the files still point into them.
    if (!vlfs_image::writeImage(views, &gState.image, &gState.spareImage)) return false;
#else
    std::vector<uint8_t> image;
    if (!vlfs_image::writeImage(views, &image)) return false;
    gState.image.swap(image);
#endif
    const uint8_t* base = gState.image.data();
    for (const vlfs_image::ImageFile& view : views) {
        // The owners are gState's own files, read through the views as const.
        const_cast<MountedFile*>(owners[view.source])->pointAt(base + view.offset, view.size);
    }
    gState.imageData = base;
    gState.imageSize = gState.image.size();
    gState.dirty = false;
    return true;
}

}  // namespace vlfs_mounted
