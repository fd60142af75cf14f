// Memory measured in child processes: what one operation needs at its peak
// and what the library holds once it returned.
#ifndef VLFS_BENCH_MEMORY_H
#define VLFS_BENCH_MEMORY_H

#include <functional>

#include "fixtures.h"

namespace bench {

// What children measured beyond what each held before its setup, in MiB.
struct ChildMemory {
    double peak = 0;  // the resident-set high-water mark during `measured`
    double held = 0;  // the resident size once `measured` returned
};

// Runs `setup` and then `measured` in each of `rounds` forked children and
// returns the medians. Whatever `setup` leaves behind (a mounted image)
// counts; what the child inherited from this process (the caller's image
// bytes) does not. Stops the run when a child fails.
ChildMemory medianChildMemoryMiB(int rounds, const std::function<void()>& setup,
                                 const std::function<void()>& measured);

// The memory held after mounting `image` with vlfs_mount_image and writing
// one 1 KiB file (one repack), the caller's copy of the image not counted.
// The one measurement both builds of the library (with and without the
// spare image) make.
ChildMemory heldAfterCommit(int rounds, const Bytes& image);

}  // namespace bench

#endif  // VLFS_BENCH_MEMORY_H
