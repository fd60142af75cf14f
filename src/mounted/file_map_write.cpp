// What only a build that writes does to files and their index: copy on
// write, moving content from file to file, and erasing. Builds without
// writing (VLFS_READ_ONLY) leave this file out.
#include <utility>

#include "mounted/file_map.h"

namespace vlfs_mounted {

std::vector<uint8_t>& MountedFile::ownBytes() {
    if (view_ != nullptr) {
        std::vector<uint8_t> copy(view_, view_ + viewSize_);
        data_.swap(copy);
        view_ = nullptr;
        viewSize_ = 0;
    }
    return data_;
}

void MountedFile::pointNameAt(const char* at) {
    if (ownName_) delete[] name_;
    name_ = at;
    ownName_ = false;
}

void MountedFile::takeContentOf(MountedFile& from) {
    data_ = std::move(from.data_);
    view_ = from.view_;
    viewSize_ = from.viewSize_;
    flags = from.flags;
    from.view_ = nullptr;
    from.viewSize_ = 0;
    from.flags = 0;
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
