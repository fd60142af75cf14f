/*
 * Builds the benchmark inputs: seeded pseudo-random buffers, two file sets made of them, and the
 * library's image of a set, plus the plain malloc-backed copies and fills the comparisons time.
 * Every buffer follows from its seed alone, so runs are repeatable. Copies and zero-fills proceed
 * in kPiece steps, and a Fresh block stays owned by whoever filled it until release frees it.
 */
#include "fixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

namespace {

// Copies and fills onto untouched pages go faster in pieces than in one
// call: glibc switches a very large memcpy or memset to stores that bypass
// the cache, after the kernel has just zeroed each page through it.
constexpr size_t kPiece = 128 * 1024;

// xorshift64*: fast, deterministic, and good enough for file contents.
uint64_t nextRandom(uint64_t* state) {
    // The three shifts mix the stored state; the multiply below scrambles only the returned value,
    // not what is kept for the next draw.
    uint64_t x = *state;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    *state = x;
    return x * 0x2545F4914F6CDD1DULL;
}

}  // namespace

Bytes randomBytes(size_t count, uint64_t seed) {
    Bytes out(count);
    // The seed goes through a multiply and offset first, so neighbouring seeds such as
    // largeFileSet's 1, 2, 3 start from different states.
    uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    size_t i = 0;
    // Whole 8-byte words come first, one draw each; for count 13, bytes 0 to 7 come from one draw
    // and bytes 8 to 12 each take the low byte of one more draw.
    for (; i + 8 <= count; i += 8) {
        const uint64_t v = nextRandom(&state);
        std::memcpy(out.data() + i, &v, 8);
    }
    for (; i < count; ++i) out[i] = uint8_t(nextRandom(&state));
    return out;
}

std::vector<vlfs::HostFile> largeFileSet() {
    // Each file gets its own seed, i + 1, so the set is the same on every run.
    std::vector<vlfs::HostFile> files(2048);
    char path[64];
    for (size_t i = 0; i < files.size(); ++i) {
        std::snprintf(path, sizeof path, "data/block%04zu.bin", i);
        files[i].path = path;
        files[i].data = randomBytes(128 * 1024, i + 1);
    }
    return files;
}

std::vector<vlfs::HostFile> smallFileSet(size_t count, uint32_t maxSize, uint64_t seed) {
    std::vector<vlfs::HostFile> files(count);
    uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 7;
    char path[64];
    for (size_t i = 0; i < count; ++i) {
        // The directory number is i / 100: files 0 to 99 land in dir00000, 100 to 199 in dir00001.
        std::snprintf(path, sizeof path, "dir%05zu/file%07zu.dat", i / 100, i);
        files[i].path = path;
        // A draw modulo maxSize + 1 gives 0 to maxSize inclusive; widening first keeps maxSize =
        // UINT32_MAX from wrapping to a modulus of 0.
        files[i].data = randomBytes(size_t(nextRandom(&state) % (uint64_t(maxSize) + 1)), seed + i);
    }
    // Fisher-Yates shuffle from the same state, after every size has been drawn; with count 0 or 1
    // nothing moves.
    for (size_t i = count; i > 1; --i) std::swap(files[i - 1], files[size_t(nextRandom(&state) % i)]);
    return files;
}

uint64_t contentBytes(const std::vector<vlfs::HostFile>& files) {
    uint64_t total = 0;
    for (const vlfs::HostFile& f : files) total += f.data.size();
    return total;
}

Bytes imageOf(const std::vector<vlfs::HostFile>& files) {
    Bytes image;
    if (!vlfs::build_image_from_files(files, &image)) {
        std::fprintf(stderr, "the builder refused a benchmark file set\n");
        std::exit(2);
    }
    return image;
}

void Fresh::release() {
    // Clearing the fields lets a second release, or one on a default Fresh, free only a null
    // pointer.
    std::free(bytes);
    bytes = nullptr;
    size = 0;
}

void copyInPieces(uint8_t* destination, const uint8_t* source, size_t size) {
    // For 300 KiB the pieces are 128, 128 and 44 KiB; the min keeps the last piece inside the
    // buffer.
    for (size_t at = 0; at < size; at += kPiece)
        std::memcpy(destination + at, source + at, std::min(kPiece, size - at));
}

Fresh copyIntoFresh(const uint8_t* source, size_t size) {
    Fresh f{static_cast<uint8_t*>(std::malloc(size)), size};
    // A failed allocation aborts rather than letting a timed side write through null.
    if (f.bytes == nullptr) std::abort();
    copyInPieces(f.bytes, source, size);
    return f;
}

Fresh fillFresh(size_t size) {
    Fresh f{static_cast<uint8_t*>(std::malloc(size)), size};
    if (f.bytes == nullptr) std::abort();
    // Every page is written once, so the fill pays the same first-touch faults as a copy would.
    for (size_t at = 0; at < size; at += kPiece) std::memset(f.bytes + at, 0, std::min(kPiece, size - at));
    return f;
}

}  // namespace bench
