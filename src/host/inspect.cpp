// check_image, inspect_image and read_image_files: the loader run over image
// bytes without mounting them, so tools answer with the very checks a mount
// makes.
#include <unordered_set>
#include <utility>

#include "host/load_reason.h"
#include "image/loader.h"
#include "vlfs_host.hpp"

namespace {

// Copies what the loader read into the public record. Call once per load.
void fillInfo(uint64_t imageSize, const vlfs_image::LoadReport& report, bool loaded, vlfs::ImageInfo* out) {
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
    out->entries.reserve(report.entries.size());
    for (const vlfs_image::EntryReport& e : report.entries) {
        out->entries.push_back({e.name, e.firstCluster, e.size, e.flags, false});
    }
    if (!loaded) return;
    // The loader lets a later entry replace an earlier one of the same name.
    std::unordered_set<std::string> seen;
    for (auto it = out->entries.rbegin(); it != out->entries.rend(); ++it) {
        it->served = !it->path.empty() && seen.insert(it->path).second;
    }
}

}  // namespace

namespace vlfs {

bool inspect_image(const std::vector<uint8_t>& image, ImageInfo* out, std::string* outReason) {
    // An empty vector may have no data pointer; the loader must see an image
    // of 0 bytes, not a missing one.
    static const uint8_t kNoBytes = 0;
    MountedState scratch;
    vlfs_image::LoadFailure why;
    vlfs_image::LoadReport report;
    const bool loaded = vlfs_image::loadFromImageBytes(image.empty() ? &kNoBytes : image.data(), image.size(),
                                                       &scratch, &why, &report);
    if (out != nullptr) fillInfo(image.size(), report, loaded, out);
    if (!loaded && outReason != nullptr) *outReason = vlfs_host::describeLoadFailure(why, report);
    return loaded;
}

bool check_image(const std::vector<uint8_t>& image, std::string* outReason) {
    return inspect_image(image, nullptr, outReason);
}

bool read_image_files(const std::vector<uint8_t>& image, std::vector<ImageFileBytes>* out,
                      std::string* outReason) {
    static const uint8_t kNoBytes = 0;
    std::vector<ImageFileBytes> files;
    const auto take = [&files](const std::string& name, uint32_t flags, uint32_t size,
                               const std::vector<vlfs_image::FilePiece>& pieces) {
        ImageFileBytes file;
        file.path = name;
        file.flags = flags;
        file.size = size;
        for (const vlfs_image::FilePiece& piece : pieces) file.pieces.push_back({piece.data, piece.length});
        files.push_back(std::move(file));
        return true;
    };
    vlfs_image::LoadFailure why;
    vlfs_image::LoadReport report;
    if (!vlfs_image::visitImageFiles(image.empty() ? &kNoBytes : image.data(), image.size(), take, &why,
                                     &report)) {
        if (outReason != nullptr) *outReason = vlfs_host::describeLoadFailure(why, report);
        return false;
    }
    if (out != nullptr) out->swap(files);
    return true;
}

}  // namespace vlfs
