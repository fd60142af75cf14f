// The global state, mounting (the loader's files made into records of the
// file index), and the calls that mount, unmount and hand out the image.
#include "mounted/state.h"

#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "image/loader.h"
#include "mounted/guard.h"
#include "mounted/handle.h"
#include "vlfs.h"

namespace vlfs_mounted {

MountedState gState;
uint64_t gMountLimit = 0;

namespace {

constexpr uint64_t kCopyPiece = uint64_t(128) * 1024;

// Gathers the loader's files. Where each file's name and bytes lie is noted,
// in directory order, and the files are made only once the whole image has
// passed every check: names and bytes that lie in the image are read there,
// and files whose bytes are not one run are copied.
class MountSink : public vlfs_image::LoadSink {
public:
    // `image` is the start of the bytes handed to the loader.
    explicit MountSink(const uint8_t* image) : image_(reinterpret_cast<const char*>(image)) {}

    void expectFiles(size_t count) override { placements_.reserve(count); }

    void addFile(std::string_view name, bool inImage, uint32_t flags,
                 const vlfs_image::FileExtent& extent) override {
        // The loader's names hold at most 239 bytes.
        Placement p{extent, nullptr, 0, flags, uint8_t(name.size()), inImage};
        if (inImage) {
            p.name = size_t(name.data() - image_);
        } else {
            // Names out of normal form are rare; they share one buffer until
            // each file copies its own.
            p.name = renamed_.size();
            renamed_.append(name);
        }
        placements_.push_back(p);
    }

    // Call once every entry was added: makes one file of `*files` per name,
    // the last entry of a name replacing the earlier ones (whose bytes are
    // then never served or copied), and returns what the files that are not
    // one run will take to copy.
    uint64_t settle(FileMap* files) {
        files->reserve(placements_.size());
        for (auto p = placements_.rbegin(); p != placements_.rend(); ++p) {
            bool inserted = false;
            const std::string_view name((p->inImage ? image_ : renamed_.data()) + p->name, p->nameLength);
            MountedFile& file =
                p->inImage ? files->entryOfImageName(name, &inserted) : files->entryOf(name, &inserted);
            if (!inserted) continue;
            file.flags = p->flags;
            p->file = &file;
        }
        const uint64_t max = std::numeric_limits<uint64_t>::max();
        uint64_t scattered = 0;
        for (const Placement& p : placements_) {
            if (p.file == nullptr || p.extent.contiguous) continue;
            scattered = scattered > max - p.extent.size ? max : scattered + p.extent.size;
        }
        return scattered;
    }

    // Call once the image passed and the sink settled, with the bytes the
    // image is served from: the loader's own or a copy of them.
    void place(const uint8_t* image, const vlfs_image::ImageGeometry& geometry) {
        for (const Placement& p : placements_) {
            if (p.file == nullptr) continue;
            if (p.inImage) p.file->pointNameAt(reinterpret_cast<const char*>(image) + p.name);
            if (p.extent.contiguous) {
                p.file->pointAt(image + p.extent.offset, p.extent.size);
            } else {
                std::vector<uint8_t> bytes(p.extent.size);
                vlfs_image::copyFileBytes(image, geometry, p.extent, bytes.data());
                p.file->replaceBytes(std::move(bytes));
            }
        }
    }

private:
    // Widest field first: one per entry, all held at once while mounting.
    struct Placement {
        vlfs_image::FileExtent extent;
        MountedFile* file;  // null until settled, and for a replaced entry
        size_t name;        // offset of the name in the image, or in renamed_
        uint32_t flags;
        uint8_t nameLength;
        bool inImage;
    };
    const char* image_;
    std::vector<Placement> placements_;  // in directory order
    std::string renamed_;                // names the loader normalised
};

// Copies `length` bytes into `*image`. Onto pages not touched yet, a single
// very large copy is markedly slower (glibc switches to stores that bypass
// the cache, just after the kernel zeroed each page through it), so the copy
// goes in pieces.
void copyImage(const uint8_t* bytes, uint64_t length, std::vector<uint8_t>* image) {
    image->reserve(size_t(length));
    for (uint64_t at = 0; at < length; at += kCopyPiece) {
        const uint64_t n = length - at < kCopyPiece ? length - at : kCopyPiece;
        image->insert(image->end(), bytes + at, bytes + at + n);
    }
}

}  // namespace

bool loadMountedState(const void* data, uint64_t size, bool inPlace, MountedState* state) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    MountSink sink(bytes);
    vlfs_image::ImageGeometry geometry;
    if (!vlfs_image::loadFromImageBytes(data, size, &sink, &geometry)) return false;
    FileMap files;
    const uint64_t scattered = sink.settle(&files);
    const uint64_t copied = inPlace ? 0 : size;
    if (gMountLimit != 0 && (scattered > gMountLimit || copied > gMountLimit - scattered)) return false;
    std::vector<uint8_t> image;
    if (!inPlace) {
        copyImage(bytes, size, &image);
        bytes = image.data();
    }
    sink.place(bytes, geometry);
    state->mounted = true;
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
    return noThrow(false, [&] {
        MountedState fresh;
        if (!loadMountedState(data, size, inPlace, &fresh)) return false;
        detachAllHandles();
        gState = std::move(fresh);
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

void vlfs_set_mount_limit(uint64_t maxBytes) { vlfs_mounted::gMountLimit = maxBytes; }

void vlfs_unmount(void) {
    vlfs_mounted::detachAllHandles();
    vlfs_mounted::emptyHandlePool();
    gState = vlfs_mounted::MountedState();
}

bool vlfs_is_mounted(void) { return gState.mounted; }

const uint8_t* vlfs_image_data(void) { return gState.imageData; }

uint64_t vlfs_image_size(void) { return gState.imageSize; }
