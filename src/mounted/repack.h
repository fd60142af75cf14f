// Repacking: the one way the image bytes follow a change of the file map.
// The whole image is rebuilt from the whole map; nothing is incremental or
// rolled back.
#ifndef VLFS_MOUNTED_REPACK_H
#define VLFS_MOUNTED_REPACK_H

#include <cstdint>
#include <vector>

#include "mounted/state.h"

namespace vlfs_mounted {

// Lays out the image of `files` into `*out`, the same bytes the host builder
// gives for the same (path, bytes, flags) triples, whatever the map's order.
// Returns false, leaving `*out` untouched, for a null `out` or files the
// image cannot describe (a key of 240 bytes or more, a file of 4 GiB or
// more). The files' bytes must not lie in the storage of `*out`. Call it
// only from repackMountedState (and from tests).
bool buildImageFromMap(const FileMap& files, std::vector<uint8_t>* out);

// Rebuilds the image from gState->files. On success the new image replaces
// the old one, every file becomes a view into it (bytes of a file's own are
// released) and `dirty` becomes false; on failure the image, `dirty` and the
// map stay as they are. Call it after a committed change: a flush of a
// written stream, a whole-file write, a removal, a rename.
bool repackMountedState();

}  // namespace vlfs_mounted

#endif  // VLFS_MOUNTED_REPACK_H
