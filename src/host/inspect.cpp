// check_image and inspect_image: the loader's checks run over image bytes
// read in place, without mounting them or copying any file, so tools answer
// with the very checks a mount makes.
#include <unordered_set>

#include "host/load_reason.h"
#include "image/loader.h"
#include "vlfs_host.hpp"

namespace {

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
    std::unordered_set<std::string> seen;
    for (auto it = out->entries.rbegin(); it != out->entries.rend(); ++it) {
        it->served = !it->path.empty() && seen.insert(it->path).second;
    }
}

// Notes every entry the loader reads, and keeps no file.
class EntrySink : public vlfs_image::LoadSink {
public:
    std::vector<vlfs_image::EntryReport> entries;  // in directory order, skipped ones included

    void expectFiles(size_t) override {}
    void readEntry(const std::string& name, uint32_t firstCluster, uint32_t size, uint32_t flags) override {
        entries.push_back({name, firstCluster, size, flags});
    }
    void addFile(std::string&&, uint32_t, const vlfs_image::FileExtent&) override {}
};

}  // namespace

namespace vlfs {

bool inspect_image(const std::vector<uint8_t>& image, ImageInfo* out, std::string* outReason) {
    // An empty vector may have no data pointer; the loader must see an image
    // of 0 bytes, not a missing one.
    static const uint8_t kNoBytes = 0;
    EntrySink sink;
    vlfs_image::LoadFailure why;
    vlfs_image::LoadReport report;
    const bool loaded = vlfs_image::loadFromImageBytes(image.empty() ? &kNoBytes : image.data(), image.size(),
                                                       &sink, nullptr, &why, &report);
    if (out != nullptr) fillInfo(image.size(), report, sink.entries, loaded, out);
    if (!loaded && outReason != nullptr) *outReason = vlfs_host::describeLoadFailure(why, report);
    return loaded;
}

bool check_image(const std::vector<uint8_t>& image, std::string* outReason) {
    return inspect_image(image, nullptr, outReason);
}

}  // namespace vlfs
