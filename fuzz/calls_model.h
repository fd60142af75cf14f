// What the call-sequence target expects the library to hold: the files,
// virtual files and streams as the documented effect of each call leaves
// them, kept apart from the library's state and compared with it after every
// call (calls_checks.h).
#ifndef VLFS_FUZZ_CALLS_MODEL_H
#define VLFS_FUZZ_CALLS_MODEL_H

#include <cstdint>
#include <string>
#include <vector>

#include "calls_ops.h"
#include "fuzz_support.h"
#include "vlfs.h"

// One open stream and what the library must remember of it.
struct ModelStream {
    VLFSFile* handle = nullptr;  // null: no stream here
    bool attached = false;       // false once its file left its map
    bool isVirtual = false;      // reads an entry of the virtual files
    std::string key;
    bool readable = false;
    bool writable = false;
    bool modified = false;  // written since its last successful flush
    uint64_t position = 0;
    int pushback = -1;
};

// Read-only memory holding the bytes of an in-place mount, so that any write
// by the library faults. Kept until the next mount or unmount.
class ReadOnlyImage {
public:
    ReadOnlyImage() = default;
    explicit ReadOnlyImage(const Bytes& bytes);
    ReadOnlyImage(ReadOnlyImage&& other) noexcept { *this = std::move(other); }
    ReadOnlyImage& operator=(ReadOnlyImage&& other) noexcept;
    ~ReadOnlyImage() { release(); }
    const uint8_t* data() const { return static_cast<const uint8_t*>(map_); }
    uint64_t size() const { return size_; }
    bool empty() const { return map_ == nullptr; }

private:
    void release();
    void* map_ = nullptr;
    size_t mapped_ = 0;
    uint64_t size_ = 0;
};

struct Model {
    bool mounted = false;
    FileTable files;
    FileTable virtualFiles;  // each with flag word 1
    // The image bytes hold every change made to `files` (after a mount or a
    // successful pack, until the next change).
    bool synced = false;
    uint64_t limit = 0;  // the last vlfs_set_mount_limit
    // The bytes of the current in-place mount and the files they hold; the
    // image handed out is these bytes until `inPlaceCommitted`.
    ReadOnlyImage inPlace;
    FileTable inPlaceFiles;
    uint64_t inPlaceScattered = 0;
    bool inPlaceCommitted = false;
    // Bytes of the files of the current image that are not one run, which a
    // mount of it must copy: those of a mounted hand-made image until the
    // first pack (the builder writes every file as one run).
    uint64_t imageScattered = 0;

    ModelStream slots[kSlotCount];
    std::vector<ModelStream> parked;  // replaced in their slot, never closed until the end

    // Call for every stream, to check or change each.
    template <typename Visit>
    void forEachStream(Visit visit) {
        for (ModelStream& s : slots) visit(s);
        for (ModelStream& s : parked) visit(s);
    }
    template <typename Visit>
    void forEachStream(Visit visit) const {
        for (const ModelStream& s : slots) visit(s);
        for (const ModelStream& s : parked) visit(s);
    }
    // Call when the entry `key` of the files (or of the virtual files) leaves
    // its map: its streams lose it.
    void detach(bool isVirtual, const std::string& key);
    // Call when the whole state is replaced (mount, unmount).
    void detachAll();
    // Whether a pack of `files` succeeds now: every path fits in an entry.
    bool packs() const;
    // Call after every call that packs: records its result.
    void packed(bool ok);
    // The bytes a stream reads and writes, or null when it is detached.
    Bytes* bytesOf(const ModelStream& s);
};

#endif  // VLFS_FUZZ_CALLS_MODEL_H
