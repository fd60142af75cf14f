// Turns the loader's account of a rejected image into one line for a person.
#ifndef VLFS_HOST_LOAD_REASON_H
#define VLFS_HOST_LOAD_REASON_H

#include <string>

#include "image/loader.h"

namespace vlfs_host {

// Call after loadFromImageBytes returned false with `why` and `report`: says
// which check failed, on which entry or region, with the numbers involved.
std::string describeLoadFailure(const vlfs_image::LoadFailure& why, const vlfs_image::LoadReport& report);

}  // namespace vlfs_host

#endif  // VLFS_HOST_LOAD_REASON_H
