#include "mounted/handle.h"

namespace vlfs_mounted {

namespace {

// Released handles kept for the next opens: a program that opens and closes
// files in turn then allocates no handle after its first few. Bounded, so a
// burst of open files does not pin their memory for ever.
constexpr int kPooledHandles = 16;

VLFSFile* gOpenHandles = nullptr;
VLFSFile* gPool = nullptr;
int gPoolSize = 0;

}  // namespace

VLFSFile* openHandle(MountedFile* file) {
    VLFSFile* handle = gPool;
    if (handle != nullptr) {
        gPool = handle->nextOpen;
        --gPoolSize;
    } else {
        handle = new VLFSFile;
    }
    *handle = VLFSFile{file, 0, -1, false, false, false, false, false, nullptr, gOpenHandles};
    if (gOpenHandles != nullptr) gOpenHandles->prevOpen = handle;
    gOpenHandles = handle;
    return handle;
}

void detachHandle(VLFSFile* handle) {
    if (handle->file == nullptr) return;
    if (handle->prevOpen != nullptr) {
        handle->prevOpen->nextOpen = handle->nextOpen;
    } else {
        gOpenHandles = handle->nextOpen;
    }
    if (handle->nextOpen != nullptr) handle->nextOpen->prevOpen = handle->prevOpen;
    handle->prevOpen = handle->nextOpen = nullptr;
    handle->file = nullptr;
}

void releaseHandle(VLFSFile* handle) {
    detachHandle(handle);
    if (gPoolSize == kPooledHandles) {
        delete handle;
        return;
    }
    handle->nextOpen = gPool;
    gPool = handle;
    ++gPoolSize;
}

void emptyHandlePool() {
    while (gPool != nullptr) {
        VLFSFile* next = gPool->nextOpen;
        delete gPool;
        gPool = next;
    }
    gPoolSize = 0;
}

void detachHandles(const MountedFile* file) {
    for (VLFSFile* h = gOpenHandles; h != nullptr;) {
        VLFSFile* next = h->nextOpen;
        if (h->file == file) detachHandle(h);
        h = next;
    }
}

void detachAllHandles() {
    while (gOpenHandles != nullptr) detachHandle(gOpenHandles);
}

}  // namespace vlfs_mounted
