#include "calls_checks.h"

#include <unordered_set>

#include "vlfs.h"

Snapshot snapshotState() {
    Snapshot s;
    s.mounted = gState.mounted;
    s.image = gState.image;
    s.files = tableOf(gState.files);
    s.virtualFiles = tableOf(gState.virtualFiles);
    return s;
}

void checkHandles(const std::vector<VLFSFile*>& open) {
    std::unordered_set<const MountedFile*> inFiles, inVirtual;
    for (const auto& entry : gState.files) inFiles.insert(&entry.second);
    for (const auto& entry : gState.virtualFiles) inVirtual.insert(&entry.second);
    for (const VLFSFile* handle : open) {
        if (handle == nullptr || handle->file == nullptr) continue;
        const bool packed = inFiles.count(handle->file) != 0;
        FUZZ_CHECK(packed || inVirtual.count(handle->file) != 0);
        FUZZ_CHECK(packed || !handle->writable);
    }
}

void checkImageHoldsFiles() {
    FileTable packed;
    FUZZ_CHECK(loadTable(gState.image, &packed));
    // A file under the empty key (a whole-file write or rename to "/" or
    // "a/..") is packed under an empty name, which every mount skips.
    FileTable expected = tableOf(gState.files);
    expected.erase("");
    FUZZ_CHECK(packed == expected);
}

void checkUnmounted() {
    FUZZ_CHECK(!vlfs_is_mounted() && vlfs_image_data() == nullptr && vlfs_image_size() == 0);
    FUZZ_CHECK(gState.files.empty() && gState.virtualFiles.empty() && !gState.dirty);
}
