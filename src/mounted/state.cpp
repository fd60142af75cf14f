// The global state, the records of files in memory, and the calls that
// mount, unmount and hand out the image.
#include "mounted/state.h"

#include <cstring>
#include <limits>
#include <new>
#include <unordered_set>
#include <utility>

#include "image/loader.h"
#include "mounted/guard.h"
#include "mounted/handle.h"
#include "vlfs.h"

namespace vlfs_mounted {

MountedState gState;
uint64_t gMountLimit = 0;

std::vector<uint8_t>& MountedFile::ownBytes() {
    if (view_ != nullptr) {
        std::vector<uint8_t> copy(view_, view_ + viewSize_);
        data_.swap(copy);
        view_ = nullptr;
        viewSize_ = 0;
    }
    return data_;
}

void MountedFile::replaceBytes(std::vector<uint8_t>&& bytes) {
    data_ = std::move(bytes);
    view_ = nullptr;
    viewSize_ = 0;
}

void MountedFile::pointAt(const uint8_t* at, uint64_t size) {
    std::vector<uint8_t>().swap(data_);
    // An empty file needs no view, and a null view would read as "not one".
    view_ = size != 0 ? at : nullptr;
    viewSize_ = uint32_t(size);
}

MountedFile& entryOf(FileMap& files, std::string&& key, bool* inserted) {
    const auto slot = files.try_emplace(std::move(key));
    if (inserted != nullptr) *inserted = slot.second;
    return slot.first->second;
}

namespace {

constexpr uint64_t kCopyPiece = uint64_t(128) * 1024;

// Gathers the loader's files into a file map. Where each file's bytes lie
// is noted, in directory order, and settled only once the whole image has
// passed every check: files whose bytes are one run become views, the others
// are copied.
class MountSink : public vlfs_image::LoadSink {
public:
    explicit MountSink(FileMap* files) : files_(files) {}

    void expectFiles(size_t count) override {
        files_->reserve(count);
        placements_.reserve(count);
    }

    void addFile(std::string&& name, uint32_t flags, const vlfs_image::FileExtent& extent) override {
        // A later entry of the same name replaces this one, flags and bytes.
        bool inserted = false;
        MountedFile& file = entryOf(*files_, std::move(name), &inserted);
        file.flags = flags;
        placements_.push_back({&file, extent});
        repeats_ = repeats_ || !inserted;
    }

    // Call once every entry was added: drops the placements of entries a
    // later one of the same name replaced, whose bytes are never served, and
    // returns what the files that are not one run will take to copy.
    uint64_t settle() {
        if (repeats_) {
            std::unordered_set<const MountedFile*> placed;
            for (auto p = placements_.rbegin(); p != placements_.rend(); ++p) {
                if (!placed.insert(p->file).second) p->file = nullptr;
            }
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
    // image is served from.
    void place(const uint8_t* image, const vlfs_image::ImageGeometry& geometry) {
        for (const Placement& p : placements_) {
            if (p.file == nullptr) continue;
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
    struct Placement {
        MountedFile* file;
        vlfs_image::FileExtent extent;
    };
    FileMap* files_;
    std::vector<Placement> placements_;  // in directory order; null file: replaced
    bool repeats_ = false;               // a name came twice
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
    FileMap files;
    MountSink sink(&files);
    vlfs_image::ImageGeometry geometry;
    if (!vlfs_image::loadFromImageBytes(data, size, &sink, &geometry)) return false;
    const uint64_t scattered = sink.settle();
    const uint64_t copied = inPlace ? 0 : size;
    if (gMountLimit != 0 && (scattered > gMountLimit || copied > gMountLimit - scattered)) return false;
    std::vector<uint8_t> image;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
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
