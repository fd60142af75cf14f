#include "image/loader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "image/format.h"
#include "mounted/path.h"

namespace vlfs_image {

namespace {

constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kCopyPiece = uint64_t(128) * 1024;

// Saturating arithmetic: a result beyond 64 bits lies beyond every image.
uint64_t addSat(uint64_t a, uint64_t b) { return a > kMax64 - b ? kMax64 : a + b; }
uint64_t mulSat(uint64_t a, uint64_t b) { return a != 0 && b > kMax64 / a ? kMax64 : a * b; }

// The caller's image bytes, read in place: the loader checks and copies from
// them, never from the copy it keeps.
struct ImageView {
    const uint8_t* data;
    uint64_t size;
};

// Copies the record at `offset` into `*dst` when it lies wholly inside the
// image; the one bounds-checked read of a record.
template <typename Record, void (*Decode)(const uint8_t*, Record*)>
bool readPod(ImageView image, uint64_t offset, Record* dst) {
    if (dst == nullptr || addSat(offset, sizeof(Record)) > image.size) return false;
    Decode(image.data + offset, dst);
    return true;
}

// The superblock's positions turned into bytes.
struct Regions {
    uint64_t clusterLength;
    uint64_t tableOffset;
    uint64_t tableEntries;
    uint64_t directoryOffset;
    uint64_t dataOffset;
};

// A checked entry whose bytes are still to be copied. Map entries never move,
// so the pointers hold while the map fills.
struct PendingCopy {
    MountedFile* file;
    const std::string* name;
    uint64_t index;
    uint32_t firstCluster;
    uint32_t size;
};

class Loader {
public:
    Loader(ImageView image, LoadFailure* why, LoadReport* report)
        : image_(image), why_(why), report_(report) {}

    bool checkSuperblock(Regions* r, uint32_t* fileCount);
    // First pass, entry by entry in directory order: decodes and checks entry
    // `index`, and for a named one makes its map entry and notes its copy.
    bool checkEntry(const Regions& r, uint64_t index, FileMap* files, std::vector<PendingCopy>* copies);
    // Second pass, in the same order: copies the bytes of one checked entry
    // into its map entry.
    bool copyEntry(const Regions& r, const PendingCopy& copy);
    // In place of the copy: the runs of the image that hold the bytes of one
    // checked entry, adjacent clusters joined.
    void pieces(const Regions& r, const PendingCopy& copy, std::vector<FilePiece>* out) const;
    // Where the bytes of a checked entry begin in the image; 0 for an empty
    // file, which needs none. The check kept the first cluster inside it.
    uint64_t dataStart(const Regions& r, const PendingCopy& copy) const {
        if (copy.size == 0) return 0;
        return r.dataOffset + (uint64_t(copy.firstCluster) - kFirstCluster) * r.clusterLength;
    }

private:
    bool fail(LoadCheck check, uint64_t value = 0, uint64_t limit = 0) {
        if (why_ != nullptr) {
            why_->check = check;
            why_->value = value;
            why_->limit = limit;
        }
        return false;
    }
    bool checkChain(const Regions& r, const VlFsDirectoryEntry& e);
    bool copyChain(const Regions& r, const PendingCopy& copy, std::vector<uint8_t>* data);
    uint32_t link(const Regions& r, uint64_t cluster) const {
        return load32(image_.data + r.tableOffset + 4 * cluster);
    }

    const ImageView image_;
    LoadFailure* why_;
    LoadReport* report_;
};

bool Loader::checkSuperblock(Regions* r, uint32_t* fileCount) {
    const uint64_t length = image_.size;
    VlFsSuperblock sb = {};
    if (!readPod<VlFsSuperblock, decodeSuperblock>(image_, 0, &sb))
        return fail(LoadCheck::kTooShort, length, 68);
    if (report_ != nullptr) {
        report_->haveSuperblock = true;
        report_->superblock = sb;
    }
    for (size_t i = 0; i < sizeof kMagic; ++i) {
        if (sb.magic[i] != kMagic[i]) return fail(LoadCheck::kBadMagic, i);
    }
    if (sb.version != kVersion) return fail(LoadCheck::kBadVersion, sb.version, kVersion);
    if (sb.blockSize == 0) return fail(LoadCheck::kZeroBlockSize);
    if (sb.blocksPerCluster == 0) return fail(LoadCheck::kZeroBlocksPerCluster);

    const uint64_t block = sb.blockSize;
    r->clusterLength = block * sb.blocksPerCluster;
    r->tableOffset = block * sb.allocTableStart;
    const uint64_t tableLength = block * sb.allocTableBlocks;
    r->directoryOffset = block * sb.directoryStart;
    const uint64_t directoryLength = block * sb.directoryBlocks;
    r->dataOffset = block * sb.dataStart;

    const uint64_t tableEnd = addSat(r->tableOffset, tableLength);
    if (tableEnd > length) return fail(LoadCheck::kTableOutside, tableEnd, length);
    const uint64_t directoryEnd = addSat(r->directoryOffset, directoryLength);
    if (directoryEnd > length) return fail(LoadCheck::kDirectoryOutside, directoryEnd, length);
    if (r->dataOffset > length) return fail(LoadCheck::kDataOutside, r->dataOffset, length);
    r->tableEntries = tableLength / 4;
    if (r->tableEntries < uint64_t(sb.clusterCount) + 2) {
        return fail(LoadCheck::kTableTooShort, r->tableEntries, uint64_t(sb.clusterCount) + 2);
    }
    *fileCount = sb.fileCount;
    return true;
}

// Checks the whole chain of `e` without copying: every cluster inside the
// table and the image, and no chain ending before `e.size` bytes. A chain that
// loops is read again, as its size asks; every pass reads at least one byte,
// so the walk ends.
bool Loader::checkChain(const Regions& r, const VlFsDirectoryEntry& e) {
    const uint64_t length = image_.size;
    uint64_t cluster = e.firstCluster;
    uint64_t remaining = e.size;
    while (remaining != 0) {
        if (why_ != nullptr) {
            why_->cluster = cluster;
            why_->copied = e.size - remaining;
        }
        if (cluster < kFirstCluster) return fail(LoadCheck::kClusterTooLow);
        if (cluster >= r.tableEntries) return fail(LoadCheck::kClusterOutsideTable, cluster, r.tableEntries);
        const uint64_t n = remaining < r.clusterLength ? remaining : r.clusterLength;
        const uint64_t end =
            addSat(addSat(r.dataOffset, mulSat(cluster - kFirstCluster, r.clusterLength)), n);
        if (end > length) return fail(LoadCheck::kClusterOutsideImage, end, length);
        remaining -= n;
        if (remaining == 0) break;
        const uint32_t next = link(r, cluster);
        if (next == 0 || next == kEndOfChain) {
            if (why_ != nullptr) why_->copied = e.size - remaining;
            return fail(LoadCheck::kChainEnds, next);
        }
        cluster = next;
    }
    // Only a 32-bit host meets a size that a vector cannot hold.
    if (e.size > std::vector<uint8_t>().max_size()) return fail(LoadCheck::kFileTooLarge);
    return true;
}

// Sizes `*data` and copies the chain of `copy`, which checkChain accepted.
bool Loader::copyChain(const Regions& r, const PendingCopy& copy, std::vector<uint8_t>* data) {
    std::vector<uint8_t>().swap(*data);  // an earlier entry of the same name filled it
#if defined(__cpp_exceptions)
    try {
        data->reserve(copy.size);
    } catch (const std::bad_alloc&) {
        return fail(LoadCheck::kFileTooLarge);
    }
#else
    data->reserve(copy.size);
#endif
    uint64_t cluster = copy.firstCluster;
    uint64_t remaining = copy.size;
    while (remaining != 0) {
        const uint64_t n = remaining < r.clusterLength ? remaining : r.clusterLength;
        const uint8_t* src = image_.data + r.dataOffset + (cluster - kFirstCluster) * r.clusterLength;
        data->insert(data->end(), src, src + n);
        remaining -= n;
        if (remaining != 0) cluster = link(r, cluster);
    }
    return true;
}

void Loader::pieces(const Regions& r, const PendingCopy& copy, std::vector<FilePiece>* out) const {
    out->clear();
    uint64_t cluster = copy.firstCluster;
    uint64_t remaining = copy.size;
    while (remaining != 0) {
        const uint64_t n = remaining < r.clusterLength ? remaining : r.clusterLength;
        const uint8_t* src = image_.data + r.dataOffset + (cluster - kFirstCluster) * r.clusterLength;
        if (!out->empty() && out->back().data + out->back().length == src) {
            out->back().length += n;
        } else {
            out->push_back({src, n});
        }
        remaining -= n;
        if (remaining != 0) cluster = link(r, cluster);
    }
}

bool Loader::checkEntry(const Regions& r, uint64_t index, FileMap* files, std::vector<PendingCopy>* copies) {
    if (why_ != nullptr) why_->entry = index;
    const uint64_t offset = addSat(r.directoryOffset, mulSat(index, kEntrySize));
    VlFsDirectoryEntry e = {};
    if (!readPod<VlFsDirectoryEntry, decodeEntry>(image_, offset, &e)) {
        return fail(LoadCheck::kEntryOutside, addSat(offset, kEntrySize), image_.size);
    }
    e.name[kNameSize - 1] = 0;
    std::string name = normalizePath(e.name);
    if (report_ != nullptr) report_->entries.push_back({name, e.firstCluster, e.size, e.flags});
    if (name.empty()) return true;
    if (!checkChain(r, e)) {
        if (why_ != nullptr) {
            why_->name = std::move(name);
            why_->size = e.size;
        }
        return false;
    }
    // A later entry of the same name replaces this one, flags and bytes.
    const auto slot = files->try_emplace(std::move(name)).first;
    slot->second.flags = e.flags;
    copies->push_back({&slot->second, &slot->first, index, e.firstCluster, e.size});
    return true;
}

bool Loader::copyEntry(const Regions& r, const PendingCopy& copy) {
    if (copyChain(r, copy, &copy.file->data)) return true;
    if (why_ != nullptr) {
        why_->entry = copy.index;
        why_->name = *copy.name;
        why_->size = copy.size;
    }
    return false;
}

}  // namespace

bool visitImageFiles(const void* bytes, uint64_t length, const VisitImageFile& visit, LoadFailure* why,
                     LoadReport* report) {
    if (bytes == nullptr) {
        if (why != nullptr) {
            *why = LoadFailure();
            why->check = LoadCheck::kNullImage;
        }
        return false;
    }
    // The checks are the loader's own; the state it would fill is dropped.
    if (why != nullptr) *why = LoadFailure();
    Loader loader(ImageView{static_cast<const uint8_t*>(bytes), length}, why, report);
    Regions regions;
    uint32_t fileCount = 0;
    if (!loader.checkSuperblock(&regions, &fileCount)) return false;
    FileMap files;
    std::vector<PendingCopy> entries;
    for (uint64_t i = 0; i < fileCount; ++i) {
        if (!loader.checkEntry(regions, i, &files, &entries)) return false;
    }
    // The last entry of a name is the one served.
    std::unordered_map<const MountedFile*, size_t> served;
    for (size_t k = 0; k < entries.size(); ++k) served[entries[k].file] = k;
    std::vector<FilePiece> pieces;
    for (size_t k = 0; k < entries.size(); ++k) {
        if (served[entries[k].file] != k) continue;
        loader.pieces(regions, entries[k], &pieces);
        if (!visit(*entries[k].name, entries[k].file->flags, entries[k].size, pieces)) return false;
    }
    return true;
}

bool loadFromImageBytes(const void* bytes, uint64_t length, MountedState* state, LoadFailure* why,
                        LoadReport* report) {
    auto reject = [why](LoadCheck check, uint64_t value = 0, uint64_t limit = 0) {
        if (why != nullptr) {
            *why = LoadFailure();
            why->check = check;
            why->value = value;
            why->limit = limit;
        }
        return false;
    };
    if (bytes == nullptr) return reject(LoadCheck::kNullImage);
    if (state == nullptr) return reject(LoadCheck::kNullState);
    if (length < sizeof(VlFsSuperblock)) return reject(LoadCheck::kTooShort, length, sizeof(VlFsSuperblock));
    // Only a 32-bit host can be handed more bytes than a vector can hold.
    if (length > std::vector<uint8_t>().max_size()) return reject(LoadCheck::kFileTooLarge, length);
    if (why != nullptr) *why = LoadFailure();
    const uint8_t* begin = static_cast<const uint8_t*>(bytes);
    Loader loader(ImageView{begin, length}, why, report);
    Regions regions;
    uint32_t fileCount = 0;
    if (!loader.checkSuperblock(&regions, &fileCount)) return false;
    FileMap files;
    // Sized once instead of rehashed as it grows. Entries must lie inside the
    // image, so its length bounds the count of a forged superblock.
    const size_t expected =
        size_t(std::min<uint64_t>(fileCount, (length - regions.directoryOffset) / kEntrySize));
    files.reserve(expected);
    // Every entry is checked before anything else is allocated, so a broken
    // image costs no copies, and the map's nodes lie together in memory,
    // apart from the bytes: lookups then touch few cache lines.
    std::vector<PendingCopy> copies;
    copies.reserve(expected);
    for (uint64_t i = 0; i < fileCount; ++i) {
        if (!loader.checkEntry(regions, i, &files, &copies)) return false;
    }

    // The image is copied in pieces: onto pages not touched yet, a single
    // very large copy is markedly slower (glibc switches to stores that bypass
    // the cache, just after the kernel zeroed each page through it). After
    // each piece the files that begin in it are copied, while its bytes are
    // still in the cache.
    std::vector<uint8_t> image;
    image.reserve(size_t(length));
    size_t next = 0;
    for (uint64_t at = 0; at < length; at += kCopyPiece) {
        const uint64_t n = length - at < kCopyPiece ? length - at : kCopyPiece;
        image.insert(image.end(), begin + at, begin + at + n);
        for (; next < copies.size() && loader.dataStart(regions, copies[next]) < at + n; ++next) {
            if (!loader.copyEntry(regions, copies[next])) return false;
        }
    }
    for (; next < copies.size(); ++next) {
        if (!loader.copyEntry(regions, copies[next])) return false;
    }

    state->mounted = true;
    state->dirty = false;
    state->image = std::move(image);
    state->files = std::move(files);
    return true;
}

}  // namespace vlfs_image
