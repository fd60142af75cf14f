// Lexical path normalisation: the one form of a path used as map key and as
// the name written into an image.
#ifndef VLFS_IMAGE_PATH_H
#define VLFS_IMAGE_PATH_H

#include <string>

namespace vlfs_image {

// Returns `path` with backslashes read as "/", empty and "." components
// dropped, ".." removing the component before it (and nothing at the top),
// and the rest joined by single "/" with none leading or trailing. Null gives
// the empty string, which names no file. Call it on every path that enters
// the file system, and on every name read from an image.
std::string normalizePath(const char* path);

// normalizePath into `*out`, reusing its storage: a caller that keeps one
// string for its lookups allocates nothing once it is long enough. Call it
// where a normalised path is only looked up, not kept.
void normalizePathInto(const char* path, std::string* out);

}  // namespace vlfs_image

#endif  // VLFS_IMAGE_PATH_H
