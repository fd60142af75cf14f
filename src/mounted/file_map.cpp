#include "mounted/file_map.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace vlfs_mounted {

namespace {

// Slots in use stay at or below three quarters of the table: a lookup then
// probes about two slots, mostly within one cache line.
bool overLoaded(size_t count, size_t capacity) { return 4 * count > 3 * capacity; }

size_t capacityFor(size_t count) {
    size_t capacity = 8;
    while (overLoaded(count, capacity)) capacity *= 2;
    return capacity;
}

}  // namespace

std::unique_ptr<uint8_t[]> copyOfBytes(const uint8_t* bytes, size_t size) {
    if (size == 0) return nullptr;
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
    std::memcpy(copy.get(), bytes, size);
    return copy;
}

MountedFile::~MountedFile() { release(); }

void MountedFile::dropBytes() {
    if (capacity_ != 0) delete[] bytes_;
    bytes_ = nullptr;
    size_ = capacity_ = 0;
}

void MountedFile::release() {
    dropBytes();
    if (ownName_) delete[] name_;
    name_ = nullptr;
    nameLength_ = 0;
    ownName_ = false;
}

void MountedFile::adoptBytes(std::unique_ptr<uint8_t[]>&& bytes, size_t size) {
    dropBytes();
    bytes_ = bytes.release();
    size_ = capacity_ = size;
}

void MountedFile::pointAt(const uint8_t* at, size_t size) {
    dropBytes();
    bytes_ = at;
    size_ = size;
}

void MountedFile::moveViews(const uint8_t* from, const uint8_t* to) {
    if (capacity_ == 0 && bytes_ != nullptr) bytes_ = to + (bytes_ - from);
    if (!ownName_ && name_ != nullptr)
        name_ = reinterpret_cast<const char*>(to) + (name_ - reinterpret_cast<const char*>(from));
}

// Words of the key, multiplied in and folded back down: a few cycles per
// word, so a lookup costs about what reading the key does. Every step is a
// bijection of the state for a given word, so names that share a hash can
// only be chosen by one who knows the state the key starts from.
uint32_t hashKeyFrom(std::string_view key, uint64_t start) {
    // Machine words: 64-bit multiplies are library calls on 32-bit targets.
    using Word = std::conditional_t<(SIZE_MAX > 0xFFFFFFFFu), uint64_t, uint32_t>;
    constexpr bool kWide = sizeof(Word) == 8;
    constexpr Word kMultiplier = Word(kWide ? 0xFF51AFD7ED558CCDu : 0x85EBCA6Bu);
    const auto mix = [](Word h, Word word) {
        h = (h ^ word) * kMultiplier;
        return h ^ (h >> (4 * sizeof(Word)));
    };
    const char* p = key.data();
    size_t n = key.size();
    Word h = Word(kWide ? start : start ^ (start >> 32)) ^ Word(kWide ? 0x9E3779B97F4A7C15u : 0x9E3779B9u) ^
             Word(n);
    Word word;
    for (; n >= sizeof word; p += sizeof word, n -= sizeof word) {
        std::memcpy(&word, p, sizeof word);
        h = mix(h, word);
    }
    if (n != 0) {
        word = 0;
        std::memcpy(&word, p, n);
        h = mix(h, word);
    }
    return uint32_t(h);
}

#if defined(__unix__) || defined(__APPLE__) || defined(_WIN32)
// Where the program was loaded and its stack placed (both drawn anew on
// every run where addresses are randomised) and the clock, mixed: a key no
// image made in advance can know. Drawn on the first hash, before any map
// holds a key, and never changed after.
uint64_t processHashKey() {
    static const char kPlaced = 0;
    static const uint64_t key = [] {
        int anchor = 0;
        uint64_t k = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
        k ^= uint64_t(reinterpret_cast<uintptr_t>(&anchor)) << 16;
        k ^= uint64_t(reinterpret_cast<uintptr_t>(&kPlaced));
        for (int i = 0; i < 2; ++i) {
            k = (k ^ (k >> 31)) * 0xBF58476D1CE4E5B9u;
            k ^= k >> 29;
        }
        return k;
    }();
    return key;
}
#else
// A bare-metal target has neither a random source nor addresses that move,
// so its key is fixed; its images are its own.
uint64_t processHashKey() { return 0; }
#endif

uint32_t hashKey(std::string_view key) { return hashKeyFrom(key, processHashKey()); }

FileMap& FileMap::operator=(FileMap&& other) noexcept {
    if (this != &other) {
        destroy();
        takeFrom(other);
    }
    return *this;
}

void FileMap::takeFrom(FileMap& other) {
    slots_ = std::exchange(other.slots_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    count_ = std::exchange(other.count_, 0);
    block_ = std::exchange(other.block_, nullptr);
    blockSize_ = std::exchange(other.blockSize_, 0);
    blockUsed_ = std::exchange(other.blockUsed_, 0);
}

void FileMap::destroy() {
    forEach([](MountedFile& file) {
        if (!file.inBlock_) delete &file;
    });
    for (size_t i = 0; i < blockUsed_; ++i) block_[i].~MountedFile();
    ::operator delete(block_);
    delete[] slots_;
    slots_ = nullptr;
    block_ = nullptr;
    capacity_ = count_ = blockSize_ = blockUsed_ = 0;
}

MountedFile* FileMap::find(std::string_view key, uint32_t hash) const {
    if (count_ == 0) return nullptr;
    const size_t mask = capacity_ - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.file == nullptr) return nullptr;
        if (slot.hash == hash && slot.file->name() == key) return slot.file;
    }
}

MountedFile& FileMap::entryOf(std::string_view key, bool* inserted) {
    const uint32_t hash = hashKey(key);
    MountedFile* found = find(key, hash);
    if (inserted != nullptr) *inserted = found == nullptr;
    if (found != nullptr) return *found;
    // Everything that can fail comes first, so that a failure leaves the
    // map as it was.
    if (overLoaded(count_ + 1, capacity_)) rehash(capacityFor(count_ + 1));
    MountedFile* file = newRecord(key, true);
    placeSlot(file, hash);
    return *file;
}

void FileMap::indexBlock() {
    for (size_t i = blockUsed_; i-- > 0;) {
        MountedFile& file = block_[i];
        const uint32_t hash = hashKey(file.name());
        if (find(file.name(), hash) != nullptr) {
            file.release();
        } else {
            placeSlot(&file, hash);
        }
    }
}

MountedFile* FileMap::newRecord(std::string_view name, bool copyName) {
    std::unique_ptr<char[]> copy;
    if (copyName) {
        copy.reset(new char[name.size()]);
        std::memcpy(copy.get(), name.data(), name.size());
    }
    const bool fromBlock = blockUsed_ < blockSize_;
    MountedFile* file = fromBlock ? new (&block_[blockUsed_++]) MountedFile : new MountedFile;
    file->inBlock_ = fromBlock;
    file->name_ = copyName ? copy.release() : name.data();
    file->nameLength_ = name.size();
    file->ownName_ = copyName;
    return file;
}

void FileMap::placeSlot(MountedFile* file, uint32_t hash) {
    const size_t mask = capacity_ - 1;
    size_t i = hash & mask;
    while (slots_[i].file != nullptr) i = (i + 1) & mask;
    slots_[i] = {file, hash};
    ++count_;
}

void FileMap::rehash(size_t capacity) {
    Slot* const old = slots_;
    const size_t oldCapacity = capacity_;
    slots_ = new Slot[capacity];
    capacity_ = capacity;
    count_ = 0;
    for (size_t k = 0; k < oldCapacity; ++k) {
        if (old[k].file != nullptr) placeSlot(old[k].file, old[k].hash);
    }
    delete[] old;
}

void FileMap::reserve(size_t count) {
    if (overLoaded(count, capacity_)) rehash(capacityFor(count));
    if (count_ == 0 && block_ == nullptr && count != 0) {
        // Records are made as they are handed out, so a block sized for a
        // forged count of entries costs no work beyond its allocation.
        block_ = static_cast<MountedFile*>(::operator new(count * sizeof(MountedFile)));
        blockSize_ = count;
    }
}

}  // namespace vlfs_mounted
