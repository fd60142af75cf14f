// Saving the mounted image to a host file.
#include <string>

#include "mounted/guard.h"
#include "mounted/state.h"
#include "platform/save.h"
#include "vlfs.h"

bool vlfs_export_image(const char* hostPath) {
    using vlfs_mounted::gState;
    if (hostPath == nullptr) return false;
    // Nothing mounted means no image bytes; no file is created then.
    if (gState == nullptr) return false;
    return vlfs_mounted::noThrow(false, [&] {
        return vlfs_platform::writeHostFile(std::string(hostPath), gState->imageData, gState->imageSize);
    });
}
