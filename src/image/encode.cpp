// Writing the two on-image records; only the image writer does.
#include <cstring>

#include "image/format.h"

namespace vlfs_image {

// Writes 68 bytes: the 8 magic bytes, ten little-endian words at bytes 8 to 47, then the 20
// reserved bytes at 48.
void encodeSuperblock(const VlFsSuperblock& sb, uint8_t* out) {
    std::memcpy(out, sb.magic, sizeof sb.magic);
    uint8_t* p = out + sizeof sb.magic;
    // The member pointers list the words in on-image order, so the cursor moves 4 bytes per word
    // whatever the host's byte order.
    for (auto field : kSuperblockWords) {
        store32(p, sb.*field);
        p += 4;
    }
    std::memcpy(p, sb.reserved, sizeof sb.reserved);
}

void encodeEntry(const VlFsDirectoryEntry& entry, uint8_t* out) {
    std::memcpy(out, entry.name, kNameSize);
    // The struct offsets double as image offsets because format.h asserts they match: 240, 244,
    // 248 and 252.
    store32(out + offsetof(VlFsDirectoryEntry, firstCluster), entry.firstCluster);
    store32(out + offsetof(VlFsDirectoryEntry, size), entry.size);
    store32(out + offsetof(VlFsDirectoryEntry, flags), entry.flags);
    store32(out + offsetof(VlFsDirectoryEntry, reserved), entry.reserved);
}

}  // namespace vlfs_image
