// What the fuzz targets share: a failed invariant ends the run as a crash,
// and mounted files are compared as plain tables of path, bytes and flags.
#ifndef VLFS_FUZZ_FUZZ_SUPPORT_H
#define VLFS_FUZZ_FUZZ_SUPPORT_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mounted/state.h"

using Bytes = std::vector<uint8_t>;

// Every file of a state as (bytes, flags) by path; ordered, so that two
// tables compare equal exactly when they hold the same files.
using FileTable = std::map<std::string, std::pair<Bytes, uint32_t>>;

// Prints `what` with its place and aborts, which libFuzzer reports as a crash
// and keeps the input for.
[[noreturn]] void fuzzFailure(const char* what, const char* file, int line);

#define FUZZ_CHECK(condition) ((condition) ? (void)0 : fuzzFailure(#condition, __FILE__, __LINE__))

// Call to compare a map of the library with another one or with an image.
FileTable tableOf(const vlfs_mounted::FileMap& files);

// The files a mount of `image` would serve, through the library's loader on a
// scratch state; false when the loader rejects the bytes.
bool loadTable(const Bytes& image, FileTable* out);

#endif  // VLFS_FUZZ_FUZZ_SUPPORT_H
