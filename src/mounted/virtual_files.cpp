// Virtual files: run-time files the host program supplies beside the
// image's own. They hide image files of the same path, are never packed, and
// enter `files` only through a writable vlfs_fopen.
#include <memory>
#include <string_view>
#include <utility>

#include "mounted/guard.h"
#include "mounted/state.h"
#include "mounted/streams.h"
#include "vlfs.h"

using vlfs_mounted::gState;

bool vlfs_register_virtual_file(const char* path, const void* data, uint64_t size) {
    if (gState == nullptr || path == nullptr || (data == nullptr && size != 0)) return false;
    // No caller buffer can hold more than a file can; refused like a null one.
    if (size > vlfs_image::kLongestInMemory) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // Replaced in place: streams reading an earlier registration see the new
    // bytes.
    const auto registerAt = [&](std::string_view key) {
        std::unique_ptr<uint8_t[]> copy = vlfs_mounted::copyOfBytes(bytes, size_t(size));
        vlfs_mounted::MountedFile& file = gState->virtualFiles.entryOf(key);
        file.adoptBytes(std::move(copy), size_t(size));
        file.flags = 1;
        return true;
    };
    return vlfs_mounted::noThrow(false, [&] { return vlfs_mounted::withNormalForm(path, registerAt); });
}

void vlfs_clear_virtual_files(void) {
    if (gState == nullptr) return;
    gState->virtualFiles.forEach([](vlfs_mounted::MountedFile& file) { vlfs_mounted::detachHandles(&file); });
    gState->virtualFiles = vlfs_mounted::FileMap();
}
