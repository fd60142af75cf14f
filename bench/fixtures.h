// Inputs shared by the rows: deterministic file sets and their images, and
// the plain memory work the comparisons are made of.
#ifndef VLFS_BENCH_FIXTURES_H
#define VLFS_BENCH_FIXTURES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vlfs_host.hpp"

namespace bench {

using Bytes = std::vector<uint8_t>;

constexpr size_t kMiB = size_t(1) << 20;

// `count` pseudo-random bytes; the same seed gives the same bytes.
Bytes randomBytes(size_t count, uint64_t seed);

// 2,048 files of 128 KiB: 256 MiB of content, each file a whole number of
// clusters.
std::vector<vlfs::HostFile> largeFileSet();

// `count` files of 0 to `maxSize` bytes, spread over directories of 100
// files and listed in shuffled order, as a directory walk would give them.
std::vector<vlfs::HostFile> smallFileSet(size_t count, uint32_t maxSize, uint64_t seed);

// The sum of the files' lengths.
uint64_t contentBytes(const std::vector<vlfs::HostFile>& files);

// The library's image of `files`; aborts the run if the builder refuses.
Bytes imageOf(const std::vector<vlfs::HostFile>& files);

// A block of memory from malloc, owned by the comparison that filled it
// until its cleanup releases it.
struct Fresh {
    uint8_t* bytes = nullptr;
    size_t size = 0;
    void release();
};

// Fresh memory of `size` bytes with `source` copied into it, in the piece
// size that copies fastest onto pages not yet touched.
Fresh copyIntoFresh(const uint8_t* source, size_t size);

// Fresh memory of `size` bytes, every byte written once (zeros).
Fresh fillFresh(size_t size);

// Copies `size` bytes onto fresh pages in the same piece size as
// copyIntoFresh.
void copyInPieces(uint8_t* destination, const uint8_t* source, size_t size);

}  // namespace bench

#endif  // VLFS_BENCH_FIXTURES_H
