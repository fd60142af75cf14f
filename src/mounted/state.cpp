// The global state, mounting (the loader's files made into records of the
// file index), and the calls that mount, unmount and hand out the image.
#include "mounted/state.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

#include "image/loader.h"
#include "mounted/guard.h"
#include "mounted/handle.h"
#include "vlfs.h"

namespace vlfs_mounted {

MountedState* gState = nullptr;
size_t gMountLimit = SIZE_MAX;

namespace {

#if defined(__GLIBC__)
constexpr uint64_t kCopyPiece = uint64_t(128) * 1024;
#endif

// Makes the loader's files into records of `*files` as they come: names and
// bytes that lie in the image are read there, and the bytes of a file whose
// clusters are not one run are copied, within `copyBudget`. Each entry takes
// a record of the block; FileMap::indexBlock then lets a later entry of a
// name hide an earlier one.
class MountSink : public vlfs_image::LoadSink {
public:
    // `image` is the start of the bytes handed to the loader, which the
    // files are served from.
    MountSink(const uint8_t* image, FileMap* files, size_t copyBudget)
        : image_(image), files_(files), copyBudget_(copyBudget) {}

    // True when the scattered files would take more than the budget; the
    // files are then incomplete and to be thrown away.
    bool overBudget() const { return overBudget_; }

    void expectFiles(size_t count, const vlfs_image::ImageGeometry& geometry) override {
        files_->reserve(count);
        geometry_ = geometry;
    }

    void addFile(std::string_view name, bool inImage, uint32_t flags,
                 const vlfs_image::FileExtent& extent) override {
        if (overBudget_) return;
        MountedFile& file = files_->appendToBlock(name, inImage);
        file.flags = flags;
        if (extent.contiguous) {
            file.pointAt(image_ + extent.offset, extent.size);
            return;
        }
        // Rare (only other writers scatter a file), so a replaced entry's
        // copy is counted too: the budget bounds what the mount allocates
        // at any time.
        if (extent.size > copyBudget_) {
            overBudget_ = true;
            return;
        }
        copyBudget_ -= extent.size;
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[extent.size]);
        vlfs_image::copyFileBytes(image_, geometry_, extent, bytes.get());
        file.adoptBytes(std::move(bytes), extent.size);
    }

private:
    const uint8_t* image_;
    FileMap* files_;
    size_t copyBudget_;
    bool overBudget_ = false;
    vlfs_image::ImageGeometry geometry_;
};

// Copies `length` bytes into `*image`. Onto pages not touched yet, a single
// very large copy is markedly slower with glibc (it switches to stores that
// bypass the cache, just after the kernel zeroed each page through it), so
// there the copy goes in pieces.
void copyImage(const uint8_t* bytes, uint64_t length, std::vector<uint8_t>* image) {
#if defined(__GLIBC__)
    image->reserve(size_t(length));
    for (uint64_t at = 0; at < length; at += kCopyPiece) {
        const uint64_t n = length - at < kCopyPiece ? length - at : kCopyPiece;
        image->insert(image->end(), bytes + at, bytes + at + n);
    }
#else
    *image = std::vector<uint8_t>(bytes, bytes + size_t(length));
#endif
}

}  // namespace

bool loadMountedState(const void* data, uint64_t size, bool inPlace, MountedState* state) {
    // The loader refuses more bytes than memory can hold, so a size past the
    // limit need not fit in a size_t.
    if (!inPlace && size > gMountLimit) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    FileMap files;
    MountSink sink(bytes, &files, gMountLimit - (inPlace ? 0 : size_t(size)));
    if (!vlfs_image::loadFromImageBytes(data, size, &sink) || sink.overBudget()) return false;
    files.indexBlock();
    // The image is copied only once it passed: a rejected one costs no copy.
    std::vector<uint8_t> image;
    if (!inPlace) {
        copyImage(bytes, size, &image);
        files.forEach([&](MountedFile& file) { file.moveViews(bytes, image.data()); });
        bytes = image.data();
    }
    state->dirty = false;
    state->image = std::move(image);
    state->imageData = bytes;
    state->imageSize = size;
    state->files = std::move(files);
    return true;
}

}  // namespace vlfs_mounted

namespace vlfs_mounted {

namespace {

// Call from both mounting calls: replaces the whole state only when the
// image is accepted. Every allocation happens before anything changes.
bool mount(const void* data, uint64_t size, bool inPlace) {
    return noThrow(false, [=] {
        std::unique_ptr<MountedState> fresh(new MountedState);
        if (!loadMountedState(data, size, inPlace, fresh.get())) return false;
        detachAllHandles();
        delete gState;
        gState = fresh.release();
        return true;
    });
}

}  // namespace

}  // namespace vlfs_mounted

using vlfs_mounted::gState;

bool vlfs_mount_image(const void* data, uint64_t size) { return vlfs_mounted::mount(data, size, false); }

bool vlfs_mount_image_in_place(const void* data, uint64_t size) {
    return vlfs_mounted::mount(data, size, true);
}

void vlfs_set_mount_limit(uint64_t maxBytes) {
    // No mount can allocate more than the address space, so such a bound and
    // none (0, which wraps to the largest value here) are the same.
    vlfs_mounted::gMountLimit = size_t(std::min<uint64_t>(maxBytes - 1, SIZE_MAX - 1)) + 1;
}

void vlfs_unmount(void) {
    vlfs_mounted::detachAllHandles();
    vlfs_mounted::emptyHandlePool();
    delete gState;
    gState = nullptr;
}

bool vlfs_is_mounted(void) { return gState != nullptr; }

const uint8_t* vlfs_image_data(void) { return gState != nullptr ? gState->imageData : nullptr; }

uint64_t vlfs_image_size(void) { return gState != nullptr ? gState->imageSize : 0; }
