// The global state and the calls that mount, unmount and hand out the image.
#include "mounted/state.h"

#include <utility>

#include "image/loader.h"
#include "vlfs.h"

MountedState gState;

bool vlfs_mount_image(const void* data, uint64_t size) {
    MountedState fresh;
    if (!vlfs_image::loadFromImageBytes(data, size, &fresh)) return false;
    detachAllHandles();
    gState = std::move(fresh);
    return true;
}

void vlfs_unmount(void) {
    detachAllHandles();
    gState = MountedState();
}

bool vlfs_is_mounted(void) { return gState.mounted; }

const uint8_t* vlfs_image_data(void) { return gState.image.empty() ? nullptr : gState.image.data(); }

uint64_t vlfs_image_size(void) { return gState.image.size(); }
