// Turns the codec's accounts of a rejected image, or of files an image
// cannot hold, into one line for a person.
#ifndef VLFS_HOST_REASONS_H
#define VLFS_HOST_REASONS_H

#include <string>

#include "image/layout.h"
#include "image/loader.h"

namespace vlfs_host {

// Call after loadFromImageBytes returned false with `why` and `report`: says
// which check failed, on which entry or region, with the numbers involved.
std::string describeLoadFailure(const vlfs_image::LoadFailure& why, const vlfs_image::LoadReport& report);

// Call after planImage refused a file whose image path holds `pathBytes`
// bytes: says which limit it passes.
std::string describePlanProblem(vlfs_image::PlanProblem problem, size_t pathBytes);

// Call after a walk of `root` returned false without naming a file: the
// system's word on the root when it is missing or no directory, else that a
// file vanished while the walk ran.
std::string describeWalkFailure(const std::string& root);

// The system's message for `error`, such as "No such file or directory".
std::string systemMessage(int error);

// Call after a file of a directory could not be read or copied whole with
// `error` left in errno (a failed read or save always sets it): the system's
// message, or, for EAGAIN, that the file changed while it was read.
std::string describeReadFailure(int error);

}  // namespace vlfs_host

#endif  // VLFS_HOST_REASONS_H
