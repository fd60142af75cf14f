/*
 * Checks, after each fuzzed call, that the library's live state matches the model. snapshotState
 * copies the mounted state into plain values so a caller can compare it before and after a call.
 * checkModel compares both file tables, where each stream points and what whole-file reads return.
 * checkImage checks which buffer the image pointer refers to and, while the model is synced, that
 * the current bytes load to the model's files. These functions read gState directly, so they see
 * the library's internal entries rather than only its public results.
 */
#include "calls_checks.h"

#include <cstdlib>
#include <unordered_set>

#include "calls_input.h"
#include "image/path.h"
#include "mounted/handle.h"
#include "vlfs.h"

using vlfs_mounted::gState;
using vlfs_mounted::MountedFile;

Bytes currentImage() {
    // A null pointer means nothing is mounted; an empty Bytes is returned and the size is never
    // read.
    const uint8_t* data = vlfs_image_data();
    return data == nullptr ? Bytes() : Bytes(data, data + vlfs_image_size());
}

Snapshot snapshotState() {
    Snapshot s;
    s.mounted = gState != nullptr;
    s.imageData = vlfs_image_data();
    s.image = currentImage();
    // Tables are filled only when mounted, so two snapshots of an unmounted state compare equal.
    if (gState != nullptr) {
        s.files = tableOf(gState->files);
        s.virtualFiles = tableOf(gState->virtualFiles);
    }
    return s;
}

namespace {

// Call for each stream of the model.
void checkStream(const ModelStream& s, const std::unordered_set<const MountedFile*>& inFiles,
                 const std::unordered_set<const MountedFile*>& inVirtual) {
    if (s.handle == nullptr) return;
    FUZZ_CHECK(vlfs_ftell(s.handle) == int64_t(s.position));
    // A detached stream keeps its handle and position but must refer to no entry.
    if (!s.attached) {
        FUZZ_CHECK(s.handle->file == nullptr);
        return;
    }
    const vlfs_mounted::FileMap& map = s.isVirtual ? gState->virtualFiles : gState->files;
    // The handle must point at the very entry the map holds for the key, and that entry must be
    // among the live addresses collected in checkModel.
    FUZZ_CHECK(s.handle->file == map.find(s.key));
    FUZZ_CHECK((s.isVirtual ? inVirtual : inFiles).count(s.handle->file) != 0);
    FUZZ_CHECK(!(s.isVirtual && s.writable));
}

// The whole file at `path` as vlfs_read_entire_file returns it; false when
// it returns none.
bool readWhole(const char* path, Bytes* out) {
    uint8_t* data = nullptr;
    uint64_t size = 0;
    if (!vlfs_read_entire_file(path, &data, &size)) {
        // On failure the out-parameters must be left null and zero.
        FUZZ_CHECK(data == nullptr && size == 0);
        return false;
    }
    *out = Bytes(data, data + size);
    std::free(data);
    return true;
}

}  // namespace

void checkModel(const Model& model) {
    FUZZ_CHECK(vlfs_is_mounted() == model.mounted);
    std::unordered_set<const MountedFile*> inFiles, inVirtual;
    if (gState != nullptr) {
        FUZZ_CHECK(tableOf(gState->files) == model.files);
        FUZZ_CHECK(tableOf(gState->virtualFiles) == model.virtualFiles);
        gState->files.forEach([&](const MountedFile& f) { inFiles.insert(&f); });
        gState->virtualFiles.forEach([&](const MountedFile& f) { inVirtual.insert(&f); });
    }
    model.forEachStream([&](const ModelStream& s) { checkStream(s, inFiles, inVirtual); });

    Bytes read;
    for (const auto& entry : model.virtualFiles)
        FUZZ_CHECK(readWhole(entry.first.c_str(), &read) && read == entry.second.first);
    for (const auto& entry : model.files) {
        // A virtual file shadows an image file of the same path, so that path was already checked
        // against the virtual bytes.
        if (model.virtualFiles.count(entry.first) != 0) continue;
        FUZZ_CHECK(readWhole(entry.first.c_str(), &read) && read == entry.second.first);
    }
    for (const char* path : kPaths) {
        // Paths are normalized to the model's keys; a sample path in neither map must not read.
        const std::string key = vlfs_image::normalizePath(path);
        if (model.files.count(key) == 0 && model.virtualFiles.count(key) == 0)
            FUZZ_CHECK(!readWhole(path, &read));
    }
}

void checkImage(const Model& model) {
    if (!model.mounted) return;
    // After an in-place mount and until its first commit, the caller's buffer is handed out;
    // afterwards the library's own copy.
    if (!model.inPlace.empty() && !model.inPlaceCommitted) {
        FUZZ_CHECK(vlfs_image_data() == model.inPlace.data() && vlfs_image_size() == model.inPlace.size());
    } else {
        FUZZ_CHECK(vlfs_image_data() == gState->image.data() && vlfs_image_size() == gState->image.size());
    }
    // An unsynced model holds writes not yet packed, so the image bytes may lag behind it.
    if (!model.synced) return;
    FileTable packed;
    FUZZ_CHECK(loadTable(currentImage(), &packed));
    FUZZ_CHECK(packed == model.files);
}

void checkUnmounted() {
    FUZZ_CHECK(!vlfs_is_mounted() && vlfs_image_data() == nullptr && vlfs_image_size() == 0);
    FUZZ_CHECK(gState == nullptr);
}
