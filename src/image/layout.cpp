#include "image/layout.h"

#include <cstring>
#include <limits>

#include "image/order.h"

namespace vlfs_image {

namespace {

uint64_t roundUp(uint64_t value, uint64_t multiple) {
    if (value % multiple == 0) return value;
    return value + (multiple - value % multiple);
}

void appendZeros(std::vector<uint8_t>* out, uint64_t count) {
    out->insert(out->end(), size_t(count), uint8_t(0));
}

}  // namespace

uint64_t clusterBytes(uint64_t size) { return roundUp(size, kClusterSize); }

PlanProblem checkImageFile(size_t pathBytes, uint64_t size) {
    if (pathBytes >= kNameSize) return PlanProblem::kPathTooLong;
    if (size > kLargestFile) return PlanProblem::kFileTooLarge;
    return PlanProblem::kNone;
}

bool planImage(std::vector<ImageFile>& files, ImagePlan* plan, PlanFailure* why) {
    const auto refuse = [why](PlanProblem problem, size_t source) {
        if (why != nullptr) *why = {problem, source};
        return false;
    };
    uint64_t clusters = 0;
    for (const ImageFile& f : files) {
        const PlanProblem problem = checkImageFile(f.path.size(), f.size);
        if (problem != PlanProblem::kNone) return refuse(problem, f.source);
        clusters += clusterBytes(f.size) / kClusterSize;
    }
    // The last cluster, number clusterCount + 1, must stay below the
    // end-of-chain marker.
    if (clusters + kFirstCluster - 1 >= kEndOfChain) return refuse(PlanProblem::kTooManyClusters, 0);
    if (files.size() > std::numeric_limits<uint32_t>::max()) return refuse(PlanProblem::kTooManyClusters, 0);
    const uint64_t tableBlocks = roundUp(4 * (clusters + 2), kBlockSize) / kBlockSize;
    const uint64_t directoryBlocks = roundUp(uint64_t(kEntrySize) * files.size(), kBlockSize) / kBlockSize;
    const uint64_t dataStart = tableBlocks + 1 + directoryBlocks;
    if (dataStart > std::numeric_limits<uint32_t>::max()) return refuse(PlanProblem::kTooManyClusters, 0);
    const uint64_t totalBytes = (dataStart + uint64_t(kBlocksPerCluster) * clusters) * kBlockSize;
    if (totalBytes > std::vector<uint8_t>().max_size()) return refuse(PlanProblem::kTooManyClusters, 0);
    *plan = ImagePlan{uint32_t(tableBlocks), uint32_t(directoryBlocks), uint32_t(dataStart),
                      uint32_t(clusters), totalBytes};
    sortIntoImageOrder(files);
    return true;
}

void appendImageHead(const ImagePlan& plan, std::vector<ImageFile>& files, std::vector<uint8_t>* out) {
    // Superblock and allocation table share the zero-filled head.
    const size_t base = out->size();
    out->resize(base + size_t(1 + plan.allocTableBlocks) * kBlockSize);
    VlFsSuperblock sb = {};
    std::memcpy(sb.magic, kMagic, sizeof sb.magic);
    sb.version = kVersion;
    sb.blockSize = kBlockSize;
    sb.blocksPerCluster = kBlocksPerCluster;
    sb.allocTableStart = 1;
    sb.allocTableBlocks = plan.allocTableBlocks;
    sb.directoryStart = 1 + plan.allocTableBlocks;
    sb.directoryBlocks = plan.directoryBlocks;
    sb.dataStart = plan.dataStart;
    sb.clusterCount = plan.clusterCount;
    sb.fileCount = uint32_t(files.size());
    encodeSuperblock(sb, out->data() + base);

    // Each non-empty file is one ascending run; runs follow image order.
    uint8_t* table = out->data() + base + kBlockSize;
    store32(table, kEndOfChain);
    store32(table + 4, kEndOfChain);
    uint32_t next = kFirstCluster;
    for (const ImageFile& f : files) {
        const uint32_t count = uint32_t(clusterBytes(f.size) / kClusterSize);
        if (count == 0) continue;
        for (uint32_t k = 1; k < count; ++k, ++next) store32(table + 4 * uint64_t(next), next + 1);
        store32(table + 4 * uint64_t(next), kEndOfChain);
        ++next;
    }

    uint8_t entry[kEntrySize];
    next = kFirstCluster;
    for (ImageFile& f : files) {
        VlFsDirectoryEntry e = {};
        // The name stops at the path's first zero byte, like "%s" would.
        const std::string_view name = f.path.substr(0, f.path.find('\0'));
        std::memcpy(e.name, name.data(), name.size());
        f.entry = out->size() - base;
        if (f.size != 0) {
            e.firstCluster = next;
            next += uint32_t(clusterBytes(f.size) / kClusterSize);
        }
        e.size = uint32_t(f.size);
        e.flags = f.flags;
        encodeEntry(e, entry);
        out->insert(out->end(), entry, entry + kEntrySize);
    }
    appendZeros(out, base + plan.dataOffset() - out->size());
}

bool writeImage(std::vector<ImageFile>& files, std::vector<uint8_t>* out, std::vector<uint8_t>* spare) {
    if (out == nullptr) return false;
    ImagePlan plan;
    if (!planImage(files, &plan)) return false;

    // Reserve before touching `out`, so an allocation failure leaves it as it
    // was. After this no append reallocates: the image is written in one
    // sequential pass and every byte exactly once.
    // A spare more than twice the size needed is freed too, so that an image
    // that shrank does not keep the storage of a much larger one.
    std::vector<uint8_t>* target = spare != nullptr ? spare : out;
    if (spare != nullptr &&
        (spare->capacity() < plan.totalBytes || spare->capacity() / 2 > plan.totalBytes)) {
        std::vector<uint8_t>().swap(*spare);
    }
    if (target->capacity() < plan.totalBytes) {
        std::vector<uint8_t> fresh;
        fresh.reserve(size_t(plan.totalBytes));
        target->swap(fresh);
    }
    target->clear();
    if (spare != nullptr) out->swap(*spare);

    appendImageHead(plan, files, out);
    for (ImageFile& f : files) {
        if (f.size == 0) continue;
        f.offset = out->size();
        out->insert(out->end(), f.data, f.data + f.size);
        appendZeros(out, clusterBytes(f.size) - f.size);
    }
    return true;
}

}  // namespace vlfs_image
