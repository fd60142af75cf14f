// What only a build that writes does to files and their index: copy on
// write, moving content from file to file, and erasing. Builds without
// writing (VLFS_READ_ONLY) leave this file out.
#include <algorithm>
#include <cstring>
#include <utility>

#include "mounted/file_map.h"

namespace vlfs_mounted {

uint8_t* MountedFile::bytesToWrite(size_t at, size_t n) {
    const size_t end = at + n;
    const size_t needed = end > size_ ? end : size_;
    if (needed > capacity_) {
        size_t grown = needed;
        if (capacity_ != 0)
            grown = capacity_ > vlfs_image::kLongestInMemory / 2 ? vlfs_image::kLongestInMemory
                                                                 : std::max(needed, 2 * capacity_);
        uint8_t* fresh = new uint8_t[grown];
        if (size_ != 0) std::memcpy(fresh, bytes_, size_);
        if (capacity_ != 0) delete[] bytes_;
        bytes_ = fresh;
        capacity_ = grown;
    }
    // Storage of the file's own, so writable.
    uint8_t* const bytes = const_cast<uint8_t*>(bytes_);
    if (at > size_) std::memset(bytes + size_, 0, at - size_);
    if (end > size_) size_ = end;
    return bytes + at;
}

void MountedFile::pointNameAt(const char* at) {
    if (ownName_) delete[] name_;
    name_ = at;
    ownName_ = false;
}

void MountedFile::takeContentOf(MountedFile& from) {
    dropBytes();
    bytes_ = std::exchange(from.bytes_, nullptr);
    size_ = std::exchange(from.size_, 0);
    capacity_ = std::exchange(from.capacity_, 0);
    flags = std::exchange(from.flags, 0);
}

void FileMap::erase(MountedFile* file) {
    const size_t mask = capacity_ - 1;
    size_t hole = hashKey(file->name()) & mask;
    while (slots_[hole].file != file) hole = (hole + 1) & mask;
    // Later slots of the same run move back into the hole unless their home
    // lies after it, so that no lookup meets a free slot before its key.
    for (size_t next = (hole + 1) & mask; slots_[next].file != nullptr; next = (next + 1) & mask) {
        const size_t home = slots_[next].hash & mask;
        const bool homeAfterHole = hole <= next ? hole < home && home <= next : hole < home || home <= next;
        if (homeAfterHole) continue;
        slots_[hole] = slots_[next];
        hole = next;
    }
    slots_[hole] = {nullptr, 0};
    --count_;
    if (file->inBlock_) {
        file->release();
        file->flags = 0;
    } else {
        delete file;
    }
}

}  // namespace vlfs_mounted
