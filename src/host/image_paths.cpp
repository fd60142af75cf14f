// Whether a file can be stored in an image, asked before a change is made,
// with the codec's own limits.
#include <string>

#include "host/reasons.h"
#include "image/layout.h"
#include "image/path.h"
#include "vlfs_host.hpp"

namespace vlfs {

bool check_image_path(const std::string& path, uint64_t size, std::string* outReason) {
    // The flat interface reads paths as C strings: a zero byte ends one.
    const std::string key = vlfs_image::normalizePath(path.c_str());
    std::string reason;
    if (key.empty()) {
        reason = "names no file (an image path needs a name)";
    } else {
        const vlfs_image::PlanProblem problem = vlfs_image::checkImageFile(key.size(), size);
        if (problem == vlfs_image::PlanProblem::kNone) return true;
        reason = vlfs_host::describePlanProblem(problem, key.size());
    }
    if (outReason != nullptr) *outReason = std::move(reason);
    return false;
}

}  // namespace vlfs
