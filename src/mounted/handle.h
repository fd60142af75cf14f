// The open-stream record behind the flat interface's opaque VLFSFile.
#ifndef VLFS_MOUNTED_HANDLE_H
#define VLFS_MOUNTED_HANDLE_H

#include <cstdint>
#include <string>

#include "mounted/state.h"
#include "vlfs.h"

struct VLFSFile {
    std::string path;             // normalised path given at open; not read afterwards
    MountedFile* file = nullptr;  // null once detached (its entry left its map)
    uint64_t position = 0;
    int32_t pushback = -1;  // one pushed-back byte, or -1
    bool readable = false;
    bool writable = false;
    bool modified = false;  // written since the last successful flush
    bool eof = false;
    bool error = false;
    // Every attached handle is on one intrusive list, so detaching costs a
    // walk of the open handles and reads and writes pay nothing.
    VLFSFile* prevOpen = nullptr;
    VLFSFile* nextOpen = nullptr;
};

// Puts a freshly opened handle on the list of attached handles.
void attachHandle(VLFSFile* handle);

// Takes `handle` off the list and clears its file; call before freeing it.
void detachHandle(VLFSFile* handle);

#endif  // VLFS_MOUNTED_HANDLE_H
