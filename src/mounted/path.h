// Lexical path normalisation: the one form of a path used as map key and as
// the name written into an image.
#ifndef VLFS_MOUNTED_PATH_H
#define VLFS_MOUNTED_PATH_H

#include <string>

// Returns `path` with backslashes read as "/", empty and "." components
// dropped, ".." removing the component before it (and nothing at the top),
// and the rest joined by single "/" with none leading or trailing. Null gives
// the empty string, which names no file. Call it on every path that enters
// the file system, and on every name read from an image.
std::string normalizePath(const char* path);

#endif  // VLFS_MOUNTED_PATH_H
