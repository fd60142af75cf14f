// The records of files in memory and the index that finds them by path.
//
// A file of the image costs its record and its slot in the index: its bytes
// and its name are both read in place in the image until the file changes.
// The index is an open-addressed table of (hash, record) slots, so a lookup
// touches the table and the one name it compares, and no lookup allocates.
#ifndef VLFS_MOUNTED_FILE_MAP_H
#define VLFS_MOUNTED_FILE_MAP_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "image/format.h"

namespace vlfs_mounted {

// `size` bytes of the caller's copied into fresh storage, or null when
// `size` is 0. An allocation failure passes out. Call it for bytes a file
// is about to hold as its own (MountedFile::adoptBytes).
std::unique_ptr<uint8_t[]> copyOfBytes(const uint8_t* bytes, size_t size);

// One file in memory. Until it is first changed, a file of the image is a
// view of its bytes inside the current image and costs no copy; a change
// gives it bytes of its own, and the next repack makes it a view into the
// new image again. Its name is a view of its directory entry's name in the
// same way, or a copy of its own for a file created since the last repack.
// `flags` travels unchanged between the image and here.
class MountedFile {
public:
    MountedFile() = default;
    MountedFile(const MountedFile&) = delete;
    MountedFile& operator=(const MountedFile&) = delete;
    ~MountedFile();

    // The key the file is found under: a normal path.
    std::string_view name() const { return {name_, nameLength_}; }

    size_t size() const { return size_; }
    // The file's bytes, a view or its own alike; valid until the file
    // changes or the image is rebuilt.
    const uint8_t* bytes() const { return bytes_; }
    bool isView() const { return size_ != 0 && capacity_ == 0; }

    // Call before writing `n` bytes at `at` (`at + n` at most vlfs_image::kLongestInMemory):
    // returns where they go, in bytes of the file's own. A view is copied
    // first (copy on write), a gap past the end is zero-filled, and the file
    // grows to at least `at + n` bytes, its storage by doubling so that long
    // runs of small appends stay amortised. An allocation failure passes out
    // with the file unchanged.
    uint8_t* bytesToWrite(size_t at, size_t n);
    // Call where the old content is dropped for new bytes (a whole-file
    // write, a registration, a scattered file copied at mount): the file
    // holds the `size` bytes at `bytes` (null when `size` is 0) as its own
    // from now on.
    void adoptBytes(std::unique_ptr<uint8_t[]>&& bytes, size_t size);
    // Call when the file's `size` bytes lie at `at` inside the current image:
    // serves them from there and releases bytes of its own. A truncating
    // open empties a file with pointAt(nullptr, 0).
    void pointAt(const uint8_t* at, size_t size);
    // Call when the bytes of the file's name lie at `at` inside the current
    // image: reads the name from there and releases a copy of its own.
    void pointNameAt(const char* at);
    // Call when the image the file's views point into was copied from `from`
    // to `to`: points them at the copy.
    void moveViews(const uint8_t* from, const uint8_t* to);
    // Call where one file's content moves to another of the same map (a
    // rename, a virtual file made writable): takes the bytes and flags of
    // `from`, which is left empty. Names stay where they are.
    void takeContentOf(MountedFile& from);

private:
    friend class FileMap;
    // Drops bytes and name; call when the record leaves its map.
    void release();
    // Frees bytes of the file's own, if any, leaving it empty.
    void dropBytes();

    // What a lookup and a read of an unchanged file touch comes first, so
    // that it shares a cache line more often.
    const char* name_ = nullptr;
    size_t nameLength_ = 0;
    const uint8_t* bytes_ = nullptr;  // in the image, or storage of its own
    size_t size_ = 0;
    size_t capacity_ = 0;   // bytes of storage of its own; 0 while a view
    bool ownName_ = false;  // name_ was allocated for this file
    bool inBlock_ = false;  // the record lies in its map's block, not alone on the heap

public:
    // Last, where it fills the words the two flags above leave.
    uint32_t flags = 0;
};

// The hash of `key` from the state `start`: hashKey with a key of the
// caller's choosing, for tests.
uint32_t hashKeyFrom(std::string_view key, uint64_t start);

// The key of this process's hashes: drawn once per run on a host, so that
// names chosen to share a hash in one run do not in another (a mount of
// such names would cost the square of their number); 0 on a bare-metal
// target.
uint64_t processHashKey();

// The hash a FileMap files `key` under: hashKeyFrom(key, processHashKey()).
// Call it once per lookup of a path in more than one map.
uint32_t hashKey(std::string_view key);

// Files keyed by normal path. A record never moves while its file is in the
// map: open streams hold their file's address.
class FileMap {
public:
    FileMap() = default;
    FileMap(FileMap&& other) noexcept { takeFrom(other); }
    FileMap& operator=(FileMap&& other) noexcept;
    FileMap(const FileMap&) = delete;
    FileMap& operator=(const FileMap&) = delete;
    ~FileMap() { destroy(); }

    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    // The file under `key`, or null; `hash` is hashKey(key).
    MountedFile* find(std::string_view key, uint32_t hash) const;
    MountedFile* find(std::string_view key) const { return count_ == 0 ? nullptr : find(key, hashKey(key)); }

    // The file under `key`, made (empty, flags 0, with a copy of `key` for
    // its name) when absent; `*inserted` (when given) says whether it is new.
    // An allocation failure passes out with the map unchanged.
    MountedFile& entryOf(std::string_view key, bool* inserted = nullptr);

    // Takes `file`, which must be in this map, out of it and frees what it
    // holds. Never fails.
    void erase(MountedFile* file);

    // Call on an empty map before adding `count` files: takes one block for
    // their records and a table large enough for them, so that adding them
    // allocates nothing more. `count` is at most what memory can hold (the
    // loader bounds it by the image's length). An allocation failure passes
    // out.
    void reserve(size_t count);

    // Call while mounting, after reserve(count), for each of at most `count`
    // files the loader hands over, in directory order: takes the next record
    // of the block for a file named `name` (a normal path), without indexing
    // it yet. With `inImage` the name lies in the image the files are served
    // from and is read there, else it is copied. An allocation failure
    // passes out.
    MountedFile& appendToBlock(std::string_view name, bool inImage) { return *newRecord(name, !inImage); }
    // Call once the mount's records are appended: indexes them, the last
    // first, so that a later record of a name hides an earlier one, which is
    // emptied. Never fails. Indexed in this order, a first pass that opens
    // the files in directory order, as programs tend to, measured about 40 %
    // faster in its lookups (10 % with the reads) than with the table filled
    // in directory order; the cause lies in how the table's runs meet the
    // caches, and was measured rather than derived.
    void indexBlock();

    // Calls `visit(MountedFile&)` for every file, in no particular order.
    // `visit` must not add or remove files.
    template <typename Visit>
    void forEach(Visit&& visit) const {
        for (size_t i = 0; i < capacity_; ++i) {
            if (slots_[i].file != nullptr) visit(*slots_[i].file);
        }
    }

private:
    // The hash spares a lookup the records of other keys in its run.
    struct Slot {
        MountedFile* file = nullptr;  // null: free
        uint32_t hash = 0;
    };

    // A fresh record for `name`, from the block while it lasts, else alone;
    // with `copyName` it holds a copy of the name. An allocation failure
    // passes out with nothing taken.
    MountedFile* newRecord(std::string_view name, bool copyName);
    // Files `file` under `hash` in a free slot; the table has room.
    void placeSlot(MountedFile* file, uint32_t hash);
    // Rehashes into a table of `capacity` slots, a power of two.
    void rehash(size_t capacity);
    void takeFrom(FileMap& other);
    void destroy();

    Slot* slots_ = nullptr;
    size_t capacity_ = 0;  // a power of two, or 0
    size_t count_ = 0;
    // Records reserved in one allocation; `blockUsed_` of them handed out.
    // An erased one stays in the block, emptied, until the map goes.
    MountedFile* block_ = nullptr;
    size_t blockSize_ = 0;
    size_t blockUsed_ = 0;
};

}  // namespace vlfs_mounted

#endif  // VLFS_MOUNTED_FILE_MAP_H
