#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

void fuzzFailure(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, what);
    std::abort();
}

FileTable tableOf(const vlfs_mounted::FileMap& files) {
    FileTable table;
    for (const auto& entry : files)
        table[entry.first] = {Bytes(entry.second.bytes(), entry.second.bytes() + entry.second.size()),
                              entry.second.flags};
    return table;
}

bool loadTable(const Bytes& image, FileTable* out) {
    vlfs_mounted::MountedState scratch;
    if (!vlfs_mounted::loadMountedState(image.data(), image.size(), false, &scratch)) return false;
    *out = tableOf(scratch.files);
    return true;
}
