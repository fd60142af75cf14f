// Hosts without memory advice, and bare metal, where memory is what it is.
#include "platform/memory.h"

namespace vlfs_platform {

void adviseImageStorage(void*, size_t) {}

}  // namespace vlfs_platform
