#include "mounted/repack.h"

#include "image/layout.h"

namespace vlfs_mounted {

namespace {

// Views of every file of `files`, each with its file's index in `*owners`,
// for the writer to copy each file's bytes straight from where they are
// into the image.
std::vector<vlfs_image::ImageFile> viewsOf(const FileMap& files, std::vector<MountedFile*>* owners) {
    std::vector<vlfs_image::ImageFile> views;
    views.reserve(files.size());
    owners->reserve(files.size());
    files.forEach([&](MountedFile& f) {
        vlfs_image::ImageFile view{f.name(), f.bytes(), f.size(), f.flags};
        view.source = views.size();
        views.push_back(view);
        owners->push_back(&f);
    });
    return views;
}

}  // namespace

bool buildImageFromMap(const FileMap& files, std::vector<uint8_t>* out) {
    if (out == nullptr) return false;
    std::vector<MountedFile*> owners;
    std::vector<vlfs_image::ImageFile> views = viewsOf(files, &owners);
    std::vector<uint8_t> image;
    if (!vlfs_image::writeImage(views, &image)) return false;
    out->swap(image);
    return true;
}

bool repackMountedState() {
    std::vector<MountedFile*> owners;
    std::vector<vlfs_image::ImageFile> views = viewsOf(gState->files, &owners);
    // Built beside the current image, never over it: the files are read from
    // it, and until the new image is complete the bytes handed out by
    // vlfs_image_data stay valid.
#if VLFS_SPARE_IMAGE
    // The spare's storage is written; the replaced image's becomes the next
    // spare, its bytes intact while the files still point into them.
    if (!vlfs_image::writeImage(views, &gState->image, &gState->spareImage)) return false;
#else
    std::vector<uint8_t> image;
    if (!vlfs_image::writeImage(views, &image)) return false;
    gState->image.swap(image);
#endif
    // Names and bytes are read from the new image from now on; the copies
    // made since the last repack are released.
    const uint8_t* base = gState->image.data();
    for (const vlfs_image::ImageFile& view : views) {
        MountedFile* file = owners[view.source];
        file->pointAt(base + view.offset, view.size);
        file->pointNameAt(reinterpret_cast<const char*>(base) + view.entry);
    }
    gState->imageData = base;
    gState->imageSize = gState->image.size();
    gState->dirty = false;
    return true;
}

}  // namespace vlfs_mounted
