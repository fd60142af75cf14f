/*
 * Draws the twelve-character suffix of temporary names from a seed and a counter shared by the
 * whole process.
 */
#include "platform/temp_name.h"

#include <atomic>

namespace vlfs_platform {

std::string tempNameSuffix(uint64_t seed) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // 32 bits: lock-free on every host, without libatomic on 32-bit ones.
    static std::atomic<uint32_t> counter{0};
    // The counter keeps two calls with the same seed apart, and each round maps the stirred state
    // to one of the 62 characters by remainder.
    uint64_t state = seed + uint64_t(++counter) * 0x9E3779B97F4A7C15u;
    std::string suffix;
    for (int i = 0; i < 12; ++i) {
        state += 0x9E3779B97F4A7C15u;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        suffix += kAlphabet[(z ^ (z >> 31)) % (sizeof(kAlphabet) - 1)];
    }
    return suffix;
}

}  // namespace vlfs_platform
