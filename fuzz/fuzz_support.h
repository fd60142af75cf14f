// What the fuzz targets share: a failed invariant ends the run as a crash,
// mounted files are compared as plain tables of path, bytes and flags,
// images with chains the builder never writes are made by hand, and the
// bytes a call allocates are counted.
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
// scratch state and with no mount limit; false when the loader rejects the
// bytes.
bool loadTable(const Bytes& image, FileTable* out);

// One directory entry of a hand-made chain image.
struct ChainFile {
    std::string name;
    uint32_t firstCluster = 0;
    uint32_t size = 0;
};

// Byte `i` of cluster `cluster` in a chain image: differs from cluster to
// cluster, so a file read along the wrong chain reads wrong bytes.
inline uint8_t chainByte(uint32_t cluster, uint32_t i) { return uint8_t(cluster * 29 + i * 7 + 1); }

// An image of 1-byte blocks and `clusterLength`-byte clusters whose table
// holds `links` for clusters 2, 3, ... (so a chain may loop, jump back or
// end early, which the builder never writes), with `files` as its entries.
Bytes chainImage(uint32_t clusterLength, const std::vector<uint32_t>& links,
                 const std::vector<ChainFile>& files);

// Call to know what a chain image's file holds without the library: walks
// the chain of `file` cluster by cluster. Returns false when the chain
// leaves the clusters or ends early; else fills `*out` (when given, at the
// cost of the file's size; without it the walk stops at the first cluster
// met again) and `*scattered` (some link is not to the next cluster, so a
// mount must copy the file).
bool chainFileBytes(uint32_t clusterLength, const std::vector<uint32_t>& links, const ChainFile& file,
                    Bytes* out, bool* scattered);

// Counts the bytes allocated (malloc and operator new alike, through the
// sanitizer's allocation hooks) from its construction to its destruction.
// Call it around one library call at a time; it does not nest.
class AllocationCount {
public:
    AllocationCount();
    ~AllocationCount();
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;
    uint64_t bytes() const;
};

#endif  // VLFS_FUZZ_FUZZ_SUPPORT_H
