// The names of the temporary files saves write beside their targets:
// ".<target name>.vlfs-tmp-<12 letters or digits>", the target's name cut to
// 200 bytes to leave room below the usual 255-byte limit. Shared by the
// saves of every kind of host.
#ifndef VLFS_PLATFORM_TEMP_NAME_H
#define VLFS_PLATFORM_TEMP_NAME_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace vlfs_platform {

// How much of the target's name a temporary's name keeps.
constexpr size_t kTempNameKept = 200;

// Twelve letters or digits drawn from `seed` and a counter shared by all
// threads, stirred by splitmix64. `seed` is what the host offers that
// differs between processes (clock, process id, an address); the counter
// makes every call of one process differ. Call it for each attempt at a
// temporary name.
std::string tempNameSuffix(uint64_t seed);

// The temporary's name for a target named `target` (a name, not a path).
inline std::string tempName(const std::string& target, uint64_t seed) {
    return "." + target.substr(0, kTempNameKept) + ".vlfs-tmp-" + tempNameSuffix(seed);
}

}  // namespace vlfs_platform

#endif  // VLFS_PLATFORM_TEMP_NAME_H
