#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

#include "image/loader.h"

void fuzzFailure(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, what);
    std::abort();
}

FileTable tableOf(const FileMap& files) {
    FileTable table;
    for (const auto& entry : files) table[entry.first] = {entry.second.data, entry.second.flags};
    return table;
}

bool loadTable(const Bytes& image, FileTable* out) {
    MountedState scratch;
    if (!vlfs_image::loadFromImageBytes(image.data(), image.size(), &scratch)) return false;
    *out = tableOf(scratch.files);
    return true;
}
