#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/memory.h"

namespace vlfs_platform {

void adviseImageStorage(void* data, size_t size) {
#if defined(MADV_HUGEPAGE)
    // Large pages only pay for storage that spans several of them; below
    // that the advice would only split the allocator's mappings.
    constexpr size_t kWorthIt = size_t(8) << 20;
    if (size < kWorthIt) return;
    // madvise takes whole pages: the ones wholly inside the storage.
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    char* const start = static_cast<char*>(data);
    const size_t skip = (page - reinterpret_cast<uintptr_t>(start) % page) % page;
    if (size - skip >= page) madvise(start + skip, (size - skip) / page * page, MADV_HUGEPAGE);
#else
    (void)data, (void)size;
#endif
}

}  // namespace vlfs_platform
