// Saving the mounted image to a host file.
#include <string>

#include "mounted/host_write.h"
#include "mounted/state.h"
#include "vlfs.h"

bool vlfs_export_image(const char* hostPath) {
    if (hostPath == nullptr) return false;
    // Nothing mounted means no image bytes; no file is created then.
    if (gState.image.empty()) return false;
    return writeHostFile(std::string(hostPath), gState.image.data(), gState.image.size());
}
