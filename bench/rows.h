// The groups of rows, each with its own inputs, set up and released inside
// the call so that one group's memory never weighs on the next.
#ifndef VLFS_BENCH_ROWS_H
#define VLFS_BENCH_ROWS_H

#include "harness.h"

namespace bench {

// Building, mounting and repacking the 256 MiB image and the 100,000-file
// image, and the A/A row.
void runImageRows(const Options& options);

// vlfs_fread, vlfs_getc and vlfs_fwrite against glibc streams over memory.
void runStreamRows(const Options& options);

// Opening, reading and closing 10,000 small files, against /dev/shm and
// PhysicsFS.
void runSmallFileRows(const Options& options);

// Packing /usr/include into an image file against tar and mksquashfs, and
// with excluding patterns against without them.
void runPackRows(const Options& options);

// Peak memory of a mount and of a repack of the 256 MiB image.
void runMemoryRows(const Options& options);

// Cost per file of building and mounting images of 1,000 to 1,000,000 files.
void runScalingRows(const Options& options);

}  // namespace bench

#endif  // VLFS_BENCH_ROWS_H
