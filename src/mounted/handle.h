// The open-stream record behind the flat interface's opaque VLFSFile, and
// where handles come from.
#ifndef VLFS_MOUNTED_HANDLE_H
#define VLFS_MOUNTED_HANDLE_H

#include <cstdint>

#include "mounted/state.h"
#include "vlfs.h"

// The name is the public header's; its fields are the library's own. Every
// field is set by vlfs_fopen (the record has no constructor, so a pooled
// record is reused as it is).
struct VLFSFile {
    vlfs_mounted::MountedFile* file;  // null once detached (its entry left its map)
    uint64_t position;
    int32_t pushback;  // one pushed-back byte, or -1
    bool readable;
    bool writable;
    bool modified;  // written since the last successful flush
    bool eof;
    bool error;
    // Every attached handle is on one intrusive list, so detaching costs a
    // walk of the open handles and reads and writes pay nothing. Released
    // handles wait for reuse on a list of their own, through `nextOpen`.
    VLFSFile* prevOpen;
    VLFSFile* nextOpen;
};

namespace vlfs_mounted {

// Takes a handle from the pool (or the heap when the pool is empty), sets
// it to read `file` from position 0 with no indicator set, and puts it on
// the list of attached handles. Call it for every open. An allocation
// failure passes out.
VLFSFile* openHandle(MountedFile* file);

// Takes `handle` off the list and clears its file; call before releasing it.
void detachHandle(VLFSFile* handle);

// Detaches `handle` and returns it to the pool. Call it for every close.
void releaseHandle(VLFSFile* handle);

// Frees the pooled handles. Call it when the file system is unmounted, so
// that a program done with it holds no handle memory.
void emptyHandlePool();

}  // namespace vlfs_mounted

#endif  // VLFS_MOUNTED_HANDLE_H
