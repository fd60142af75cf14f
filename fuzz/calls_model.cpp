/*
 * Keeps the model's side state. ReadOnlyImage maps anonymous memory, copies the image in, then
 * drops write access, and its move hands the mapping over. The Model helpers unlink streams from
 * removed entries, predict whether a pack fits and record a successful pack.
 */
#include "calls_model.h"

#include <sys/mman.h>

#include <cstring>
#include <utility>

ReadOnlyImage::ReadOnlyImage(const Bytes& bytes)
    : mapped_(bytes.empty() ? 1 : bytes.size()), size_(bytes.size()) {
    map_ = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    FUZZ_CHECK(map_ != MAP_FAILED);
    if (!bytes.empty()) std::memcpy(map_, bytes.data(), bytes.size());
    FUZZ_CHECK(mprotect(map_, mapped_, PROT_READ) == 0);
}

ReadOnlyImage& ReadOnlyImage::operator=(ReadOnlyImage&& other) noexcept {
    if (this != &other) {
        // Unmaps this side first, so the swaps leave `other` empty; the move constructor relies on
        // this starting from a default object.
        release();
        std::swap(map_, other.map_);
        std::swap(mapped_, other.mapped_);
        std::swap(size_, other.size_);
    }
    return *this;
}

void ReadOnlyImage::release() {
    if (map_ != nullptr) munmap(map_, mapped_);
    map_ = nullptr;
    mapped_ = 0;
    size_ = 0;
}

void Model::detach(bool isVirtual, const std::string& key) {
    forEachStream([&](ModelStream& s) {
        if (s.attached && s.isVirtual == isVirtual && s.key == key) s.attached = false;
    });
}

void Model::detachAll() {
    forEachStream([](ModelStream& s) { s.attached = false; });
}

bool Model::packs() const {
    for (const auto& entry : files)
        if (entry.first.size() > 239) return false;
    return true;
}

void Model::packed(bool ok) {
    if (!ok) return;
    synced = true;
    inPlaceCommitted = true;
    imageScattered = 0;
}

Bytes* Model::bytesOf(const ModelStream& s) {
    if (!s.attached) return nullptr;
    FileTable& map = s.isVirtual ? virtualFiles : files;
    const auto it = map.find(s.key);
    FUZZ_CHECK(it != map.end());
    return &it->second.first;
}
