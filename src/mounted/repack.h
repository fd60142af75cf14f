// Repacking: the one way the image bytes follow a change of the file map.
// The whole image is rebuilt from the whole map; nothing is incremental,
// cached or rolled back.
#ifndef VLFS_MOUNTED_REPACK_H
#define VLFS_MOUNTED_REPACK_H

#include <cstdint>
#include <vector>

#include "mounted/state.h"

// Lays out the image of `files` into `*out`, the same bytes the host builder
// gives for the same (path, data, flags) triples, whatever the map's order.
// Returns false, leaving `*out` untouched, for a null `out` or files the
// image cannot describe (a key of 240 bytes or more, a file of 4 GiB or
// more). `spare` is storage to build into, as for vlfs_image::writeImage.
// Call it only from repackMountedState (and from tests).
bool buildImageFromMap(const FileMap& files, std::vector<uint8_t>* out,
                       std::vector<uint8_t>* spare = nullptr);

// Rebuilds gState.image from gState.files. On success the new image replaces
// the old one and `dirty` becomes false; on failure the image, `dirty` and
// the map stay as they are. Call it after a committed change: a flush of a
// written stream, a whole-file write, a removal, a rename.
bool repackMountedState();

#endif  // VLFS_MOUNTED_REPACK_H
