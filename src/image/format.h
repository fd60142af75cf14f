// The "VLFS32" image layout: constants, the two on-image records, and the
// little-endian codec for them. docs/format.md describes the layout in full.
//
// An image is a run of blocks: block 0 holds the superblock, then come the
// allocation table (32-bit cluster links), the directory (256-byte entries)
// and the data clusters, numbered from 2. The superblock counts positions and
// lengths in blocks and clusters, never in bytes.
#ifndef VLFS_IMAGE_FORMAT_H
#define VLFS_IMAGE_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vlfs_image {

// Geometry written by the builder. The loader reads whatever the superblock
// states instead.
constexpr uint32_t kBlockSize = 512;
constexpr uint32_t kBlocksPerCluster = 8;
constexpr uint32_t kClusterSize = kBlockSize * kBlocksPerCluster;
constexpr uint32_t kEntrySize = 256;
constexpr uint32_t kNameSize = 240;             // a name holds at most 239 bytes plus its zero
constexpr uint64_t kLargestFile = 0xFFFFFFFFu;  // sizes are 32-bit on the image
// The longest run of bytes memory can hold: differences of pointers into it
// must fit in a ptrdiff_t. Only a 32-bit host meets a file or an image
// longer than this, and refuses it before allocating anything for it.
constexpr size_t kLongestInMemory = PTRDIFF_MAX;
constexpr uint32_t kFirstCluster = 2;
constexpr uint32_t kEndOfChain = 0xFFFFFFFFu;
constexpr uint32_t kVersion = 1;
constexpr char kMagic[8] = {'V', 'L', 'F', 'S', '3', '2', 0, 0};

// Fields in on-image order. Offsets are bytes from the start of block 0.
struct VlFsSuperblock {
    char magic[8];              // 0: "VLFS32" and two zero bytes
    uint32_t version;           // 8: always 1
    uint32_t blockSize;         // 12: bytes per block
    uint32_t blocksPerCluster;  // 16
    uint32_t allocTableStart;   // 20: first block of the allocation table
    uint32_t allocTableBlocks;  // 24
    uint32_t directoryStart;    // 28: first block of the directory
    uint32_t directoryBlocks;   // 32
    uint32_t dataStart;         // 36: first block of cluster 2
    uint32_t clusterCount;      // 40: number of data clusters
    uint32_t fileCount;         // 44: number of directory entries
    uint8_t reserved[20];       // 48: zero
};

// One directory entry; entry i lies at directoryStart * blockSize + 256 * i.
struct VlFsDirectoryEntry {
    char name[kNameSize];   // 0: path, zero-terminated and zero-padded
    uint32_t firstCluster;  // 240: 0 for an empty file
    uint32_t size;          // 244: file length in bytes
    uint32_t flags;         // 248: attribute word, never interpreted
    uint32_t reserved;      // 252: zero
};

// The structs mirror the image byte for byte, but they are still encoded and
// decoded field by field below, so the host's byte order never matters.
static_assert(sizeof(VlFsSuperblock) == 68, "superblock is 68 bytes on the image");
static_assert(offsetof(VlFsSuperblock, version) == 8, "");
static_assert(offsetof(VlFsSuperblock, blockSize) == 12, "");
static_assert(offsetof(VlFsSuperblock, blocksPerCluster) == 16, "");
static_assert(offsetof(VlFsSuperblock, allocTableStart) == 20, "");
static_assert(offsetof(VlFsSuperblock, allocTableBlocks) == 24, "");
static_assert(offsetof(VlFsSuperblock, directoryStart) == 28, "");
static_assert(offsetof(VlFsSuperblock, directoryBlocks) == 32, "");
static_assert(offsetof(VlFsSuperblock, dataStart) == 36, "");
static_assert(offsetof(VlFsSuperblock, clusterCount) == 40, "");
static_assert(offsetof(VlFsSuperblock, fileCount) == 44, "");
static_assert(offsetof(VlFsSuperblock, reserved) == 48, "");
static_assert(sizeof(VlFsDirectoryEntry) == kEntrySize, "directory entry is 256 bytes");
static_assert(offsetof(VlFsDirectoryEntry, firstCluster) == 240, "");
static_assert(offsetof(VlFsDirectoryEntry, size) == 244, "");
static_assert(offsetof(VlFsDirectoryEntry, flags) == 248, "");
static_assert(offsetof(VlFsDirectoryEntry, reserved) == 252, "");

// The superblock's ten 32-bit fields, in on-image order from byte 8.
inline constexpr uint32_t VlFsSuperblock::*kSuperblockWords[] = {
    &VlFsSuperblock::version,         &VlFsSuperblock::blockSize,        &VlFsSuperblock::blocksPerCluster,
    &VlFsSuperblock::allocTableStart, &VlFsSuperblock::allocTableBlocks, &VlFsSuperblock::directoryStart,
    &VlFsSuperblock::directoryBlocks, &VlFsSuperblock::dataStart,        &VlFsSuperblock::clusterCount,
    &VlFsSuperblock::fileCount,
};

// Reads the little-endian word at `p`. On a little-endian host it is one
// copy, which compilers see as a single load from the start: GCC at -Os
// would otherwise keep the byte-wise form as a call instead of inlining it.
inline uint32_t load32(const uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
#else
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
#endif
}

inline void store32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Writes the 68 bytes of `sb` at `out`.
void encodeSuperblock(const VlFsSuperblock& sb, uint8_t* out);
// Reads 68 bytes at `in` into `sb`. Call it where the superblock is needed
// whole (the load report, the host tools); the loader's checks read its
// fields in place. Builds without writing leave it out.
void decodeSuperblock(const uint8_t* in, VlFsSuperblock* sb);
// Writes the 256 bytes of `entry` at `out`. The loader reads entries in
// place, field by field.
void encodeEntry(const VlFsDirectoryEntry& entry, uint8_t* out);

}  // namespace vlfs_image

#endif  // VLFS_IMAGE_FORMAT_H
