// Lexical path normalisation: the one form of a path used as a key of the
// mounted file system and as the name written into an image.
#ifndef VLFS_IMAGE_PATH_H
#define VLFS_IMAGE_PATH_H

#include <cstddef>
#include <string>
#include <string_view>

namespace vlfs_image {

// Returns `path` with backslashes read as "/", empty and "." components
// dropped, ".." removing the component before it (and nothing at the top),
// and the rest joined by single "/" with none leading or trailing. Null gives
// the empty string, which names no file. Call it where a path that enters
// the file system is kept as a string. This form and normalizePathInto are
// left out of builds without writing, which normalise with normalizePathTo.
std::string normalizePath(const char* path);

// Writes normalizePath of the bytes of `path` to `out`, which must hold
// `path.size()` bytes (a normal form is never longer than its path) and not
// overlap it, and returns its length. Call it where a normal form is needed
// without a string to keep it in.
size_t normalizePathTo(std::string_view path, char* out);

// normalizePath of the bytes of `path` into `*out`, reusing its storage; a
// normal path is copied as it is. Call it for a path that is not
// zero-terminated.
void normalizePathInto(std::string_view path, std::string* out);

// True when `path` is its own normal form and names a file: not empty, no
// backslash, and no empty, "." or ".." component. Every key of the mounted
// file system is, so a path that equals a key byte for byte needs no
// normalising. Call it before normalising a path that is likely normal.
bool isNormalPath(std::string_view path);

}  // namespace vlfs_image

#endif  // VLFS_IMAGE_PATH_H
