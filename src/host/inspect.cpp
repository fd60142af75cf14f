// check_image, inspect_image and read_image_files: the loader's checks run
// over image bytes read in place, without mounting them or copying any file,
// so tools answer with the very checks a mount makes.
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "host/reasons.h"
#include "image/loader.h"
#include "mounted/file_map.h"
#include "vlfs_host.hpp"

namespace vlfs_host {

namespace {

// Names of an image the tool may not trust are hashed as the mounted file
// system hashes them, with this run's key: names chosen to collide cannot
// make a listing cost the square of their number.
struct NameHash {
    size_t operator()(const std::string& name) const { return vlfs_mounted::hashKey(name); }
};

// Copies what the loader read into the public record. Call once per load.
void fillInfo(uint64_t imageSize, const vlfs_image::LoadReport& report,
              const std::vector<vlfs_image::EntryReport>& entries, bool loaded, vlfs::ImageInfo* out) {
    *out = vlfs::ImageInfo();
    out->imageSize = imageSize;
    out->haveSuperblock = report.haveSuperblock;
    const vlfs_image::VlFsSuperblock& sb = report.superblock;
    if (report.haveSuperblock) out->magic.assign(sb.magic, sizeof sb.magic);
    out->version = sb.version;
    out->blockSize = sb.blockSize;
    out->blocksPerCluster = sb.blocksPerCluster;
    out->allocTableStart = sb.allocTableStart;
    out->allocTableBlocks = sb.allocTableBlocks;
    out->directoryStart = sb.directoryStart;
    out->directoryBlocks = sb.directoryBlocks;
    out->dataStart = sb.dataStart;
    out->clusterCount = sb.clusterCount;
    out->fileCount = sb.fileCount;
    out->entries.reserve(entries.size());
    for (const vlfs_image::EntryReport& e : entries) {
        out->entries.push_back({e.name, e.firstCluster, e.size, e.flags, false});
    }
    if (!loaded) return;
    // The loader lets a later entry replace an earlier one of the same name.
    std::unordered_set<std::string, NameHash> seen;
    for (auto it = out->entries.rbegin(); it != out->entries.rend(); ++it) {
        it->served = !it->path.empty() && seen.insert(it->path).second;
    }
}

// Notes every entry the loader reads, and keeps no file.
class EntrySink : public vlfs_image::LoadSink {
public:
    std::vector<vlfs_image::EntryReport> entries;  // in directory order, skipped ones included

    void expectFiles(size_t, const vlfs_image::ImageGeometry&) override {}
    void readEntry(std::string_view name, uint32_t firstCluster, uint32_t size, uint32_t flags) override {
        entries.push_back({std::string(name), firstCluster, size, flags});
    }
    void addFile(std::string_view, bool, uint32_t, const vlfs_image::FileExtent&) override {}
};

// Keeps where each file's bytes lie; a later entry of a name replaces the
// earlier one and takes its place in directory order. One per
// read_image_files call.
class ExtentSink : public vlfs_image::LoadSink {
public:
    struct File {
        std::string name;
        uint32_t flags;
        vlfs_image::FileExtent extent;
        bool served;
    };
    std::vector<File> files;  // in directory order, replaced ones not served
    std::unordered_map<std::string, size_t, NameHash> index;

    void expectFiles(size_t count, const vlfs_image::ImageGeometry&) override { files.reserve(count); }
    void addFile(std::string_view name, bool, uint32_t flags, const vlfs_image::FileExtent& extent) override {
        std::string key(name);
        const auto slot = index.try_emplace(key, files.size());
        if (!slot.second) {
            files[slot.first->second].served = false;
            slot.first->second = files.size();
        }
        files.push_back({std::move(key), flags, extent, true});
    }
};

}  // namespace

}  // namespace vlfs_host

namespace vlfs {

bool inspect_image(const std::vector<uint8_t>& image, ImageInfo* out, std::string* outReason) {
    // An empty vector may have no data pointer; the loader must see an image
    // of 0 bytes, not a missing one.
    static const uint8_t kNoBytes = 0;
    vlfs_host::EntrySink sink;
    vlfs_image::LoadFailure why;
    vlfs_image::LoadReport report;
    const bool loaded = vlfs_image::loadFromImageBytes(image.empty() ? &kNoBytes : image.data(), image.size(),
                                                       &sink, nullptr, &why, &report);
    if (out != nullptr) vlfs_host::fillInfo(image.size(), report, sink.entries, loaded, out);
    if (!loaded && outReason != nullptr) *outReason = vlfs_host::describeLoadFailure(why, report);
    return loaded;
}

bool check_image(const std::vector<uint8_t>& image, std::string* outReason) {
    return inspect_image(image, nullptr, outReason);
}

bool read_image_files(const std::vector<uint8_t>& image, std::vector<ImageFileBytes>* out,
                      std::string* outReason) {
    static const uint8_t kNoBytes = 0;
    const uint8_t* bytes = image.empty() ? &kNoBytes : image.data();
    vlfs_host::ExtentSink sink;
    vlfs_image::ImageGeometry geometry;
    vlfs_image::LoadFailure why;
    vlfs_image::LoadReport report;
    if (!vlfs_image::loadFromImageBytes(bytes, image.size(), &sink, &geometry, &why, &report)) {
        if (outReason != nullptr) *outReason = vlfs_host::describeLoadFailure(why, report);
        return false;
    }
    std::vector<ImageFileBytes> files;
    files.reserve(sink.index.size());
    for (vlfs_host::ExtentSink::File& f : sink.files) {
        if (!f.served) continue;
        ImageFileBytes file;
        file.path = std::move(f.name);
        file.flags = f.flags;
        file.size = f.extent.size;
        vlfs_image::visitFilePieces(bytes, geometry, f.extent, [&file](const uint8_t* data, uint64_t length) {
            file.pieces.push_back({data, length});
        });
        files.push_back(std::move(file));
    }
    if (out != nullptr) out->swap(files);
    return true;
}

}  // namespace vlfs
