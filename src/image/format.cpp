// Reading the superblock whole, for the load report and the host tools; the
// loader reads entries and its checks' fields in place. Builds without
// writing have neither, and leave this file out.
#include "image/format.h"

#include <cstring>

namespace vlfs_image {

void decodeSuperblock(const uint8_t* in, VlFsSuperblock* sb) {
    std::memcpy(sb->magic, in, sizeof sb->magic);
    const uint8_t* p = in + sizeof sb->magic;
    for (auto field : kSuperblockWords) {
        sb->*field = load32(p);
        p += 4;
    }
    std::memcpy(sb->reserved, p, sizeof sb->reserved);
}

}  // namespace vlfs_image
