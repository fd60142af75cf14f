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
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data, (void)size;
#endif
}

}  // namespace vlfs_platform
