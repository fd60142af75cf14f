#include "image/format.h"

#include <cstring>

namespace vlfs_image {

namespace {

// The superblock's ten 32-bit fields, in on-image order from byte 8.
uint32_t VlFsSuperblock::*const kSuperblockWords[] = {
    &VlFsSuperblock::version,         &VlFsSuperblock::blockSize,        &VlFsSuperblock::blocksPerCluster,
    &VlFsSuperblock::allocTableStart, &VlFsSuperblock::allocTableBlocks, &VlFsSuperblock::directoryStart,
    &VlFsSuperblock::directoryBlocks, &VlFsSuperblock::dataStart,        &VlFsSuperblock::clusterCount,
    &VlFsSuperblock::fileCount,
};

}  // namespace

void encodeSuperblock(const VlFsSuperblock& sb, uint8_t* out) {
    std::memcpy(out, sb.magic, sizeof sb.magic);
    uint8_t* p = out + sizeof sb.magic;
    for (auto field : kSuperblockWords) {
        store32(p, sb.*field);
        p += 4;
    }
    std::memcpy(p, sb.reserved, sizeof sb.reserved);
}

void decodeSuperblock(const uint8_t* in, VlFsSuperblock* sb) {
    std::memcpy(sb->magic, in, sizeof sb->magic);
    const uint8_t* p = in + sizeof sb->magic;
    for (auto field : kSuperblockWords) {
        sb->*field = load32(p);
        p += 4;
    }
    std::memcpy(sb->reserved, p, sizeof sb->reserved);
}

void encodeEntry(const VlFsDirectoryEntry& entry, uint8_t* out) {
    std::memcpy(out, entry.name, kNameSize);
    store32(out + 240, entry.firstCluster);
    store32(out + 244, entry.size);
    store32(out + 248, entry.flags);
    store32(out + 252, entry.reserved);
}

}  // namespace vlfs_image
