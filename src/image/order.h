// The order of files in an image: bootstrap paths first, then unsigned
// byte-wise by path, a proper prefix first (std::string_view's own order).
#ifndef VLFS_IMAGE_ORDER_H
#define VLFS_IMAGE_ORDER_H

#include <string_view>
#include <vector>

#include "image/layout.h"

namespace vlfs_image {

// True for paths the image places before all others (byte-prefix test).
bool isBootstrapPath(std::string_view path);

// Puts `files` into image order. Files with equal paths keep no particular
// order among themselves. Call it once per image, after the files passed
// the format's limits (paths under 240 bytes).
void sortIntoImageOrder(std::vector<ImageFile>& files);

}  // namespace vlfs_image

#endif  // VLFS_IMAGE_ORDER_H
