// Advice to the host about memory the runtime fills with an image.
#ifndef VLFS_PLATFORM_MEMORY_H
#define VLFS_PLATFORM_MEMORY_H

#include <cstddef>

namespace vlfs_platform {

// Call on storage of `size` bytes at `data` that was just allocated for an
// image, before any of it is written. Where the host backs memory with large
// pages on request (Linux's transparent huge pages in "madvise" mode), asks
// for them: every file of an image starts a cluster of its own, so reading
// many small files touches as many small pages, and on a host with virtual
// memory each costs a TLB miss. Elsewhere, bare metal included, does
// nothing. Never fails; the advice may be ignored.
void adviseImageStorage(void* data, size_t size);

}  // namespace vlfs_platform

#endif  // VLFS_PLATFORM_MEMORY_H
