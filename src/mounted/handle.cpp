#include "mounted/handle.h"

namespace {

VLFSFile* gOpenHandles = nullptr;

}  // namespace

void attachHandle(VLFSFile* handle) {
    handle->prevOpen = nullptr;
    handle->nextOpen = gOpenHandles;
    if (gOpenHandles != nullptr) gOpenHandles->prevOpen = handle;
    gOpenHandles = handle;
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
