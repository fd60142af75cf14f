// Reading a call sequence: the byte stream of calls_ops.h and the tables of
// paths, modes and seek offsets its argument bytes select from.
#ifndef VLFS_FUZZ_CALLS_INPUT_H
#define VLFS_FUZZ_CALLS_INPUT_H

#include <cstdint>
#include <limits>
#include <string>

#include "calls_ops.h"
#include "fuzz_support.h"

// Paths that collide after normalisation ("a", "/a/", "./a", "b/../a",
// "a\\"), differ only in case, use either separator, name nothing, or sit
// at the length limit of a key (239 bytes packs, 240 does not).
const std::string kLong239 = "deep/" + std::string(234, 'n');
const std::string kLong240 = kLong239 + "n";
const char* const kPaths[kPathCount] = {"a",
                                        "/a/",
                                        "./a",
                                        "b/../a",
                                        "a\\",
                                        "A",
                                        "b",
                                        "dir/x",
                                        "dir\\x",
                                        "dir//x/.",
                                        "baremetal/boot",
                                        "",
                                        "/",
                                        "..",
                                        kLong239.c_str(),
                                        kLong240.c_str()};
const char* const kModes[] = {"r", "rb", "r+", "w", "wb", "w+", "a", "a+", "", "x", "+", "ar"};
const int64_t kOffsets[] = {0,
                            1,
                            -1,
                            4095,
                            4096,
                            4097,
                            -4096,
                            100000,
                            int64_t(1) << 32,
                            -(int64_t(1) << 32),
                            int64_t(1) << 62,
                            std::numeric_limits<int64_t>::max(),
                            std::numeric_limits<int64_t>::min(),
                            std::numeric_limits<int64_t>::min() + 1};
// Mount limits: none, below any image, about one image copy, and room for
// copies of looping files.
const uint64_t kLimits[] = {0, 1, 68, 1024, 4096, 16384, 65536, uint64_t(1) << 20};

// The input read byte by byte; past its end every byte is 0.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t word() {
        const uint8_t low = byte();
        return uint16_t(low | byte() << 8);
    }
    const char* path() { return kPaths[byte() % kPathCount]; }
    const char* mode() { return kModes[byte() % (sizeof kModes / sizeof *kModes)]; }
    uint64_t limit() { return kLimits[byte() % (sizeof kLimits / sizeof *kLimits)]; }
    Bytes take(size_t n) {
        Bytes out;
        while (out.size() < n && more()) out.push_back(byte());
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

#endif  // VLFS_FUZZ_CALLS_INPUT_H
