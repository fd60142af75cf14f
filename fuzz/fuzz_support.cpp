/*
 * Backs the shared fuzz helpers. A failed check prints its place and aborts. A library file map
 * becomes a table of copies, and a scratch load runs with the mount limit lifted. Chain images are
 * laid out by hand, with a walk that predicts their files. Sanitizer hooks total the bytes
 * allocated while a counter is live.
 */
#include "fuzz_support.h"

#include <sanitizer/allocator_interface.h>

#include <cstdio>
#include <cstdlib>

#include "image/format.h"

void fuzzFailure(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, what);
    std::abort();
}

FileTable tableOf(const vlfs_mounted::FileMap& files) {
    FileTable table;
    files.forEach([&](const vlfs_mounted::MountedFile& f) {
        table[std::string(f.name())] = {Bytes(f.bytes(), f.bytes() + f.size()), f.flags};
    });
    return table;
}

bool loadTable(const Bytes& image, FileTable* out) {
    // The limit is for the caller's mounts; this scratch load is the
    // fuzzer's own look at the bytes.
    const size_t limit = vlfs_mounted::gMountLimit;
    // The limit is lifted for this load only and restored after, so the caller's limit is
    // untouched; `*out` keeps its old contents when the load fails.
    vlfs_mounted::gMountLimit = SIZE_MAX;
    vlfs_mounted::MountedState scratch;
    const bool loaded = vlfs_mounted::loadMountedState(image.data(), image.size(), false, &scratch);
    vlfs_mounted::gMountLimit = limit;
    if (loaded) *out = tableOf(scratch.files);
    return loaded;
}

Bytes chainImage(uint32_t clusterLength, const std::vector<uint32_t>& links,
                 const std::vector<ChainFile>& files) {
    const uint32_t clusters = uint32_t(links.size());
    // Layout: a 68-byte superblock, then the table with 4 bytes per cluster plus entries for
    // clusters 0 and 1, then 256 bytes per entry, then the data. For example, 3 clusters of 16
    // bytes and one file give a table at 68..88, a directory at 88..344 and data at 344..392.
    const uint32_t table = 68, tableBytes = 4 * (clusters + 2);
    const uint32_t directory = table + tableBytes, directoryBytes = 256 * uint32_t(files.size());
    const uint32_t data = directory + directoryBytes;
    Bytes image(data + uint64_t(clusters) * clusterLength);
    for (size_t i = 0; i < sizeof vlfs_image::kMagic; ++i) image[i] = uint8_t(vlfs_image::kMagic[i]);
    const uint32_t fields[] = {
        vlfs_image::kVersion,  1, clusterLength, table, tableBytes, directory, directoryBytes, data, clusters,
        uint32_t(files.size())};
    for (size_t i = 0; i < sizeof fields / sizeof *fields; ++i)
        vlfs_image::store32(&image[8 + 4 * i], fields[i]);
    for (uint32_t c = 0; c < clusters; ++c) {
        vlfs_image::store32(&image[table + 4 * (c + 2)], links[c]);
        for (uint32_t i = 0; i < clusterLength; ++i)
            image[data + uint64_t(c) * clusterLength + i] = chainByte(c + 2, i);
    }
    for (size_t f = 0; f < files.size(); ++f) {
        uint8_t* entry = &image[directory + 256 * f];
        // Names are cut to kNameSize - 1 bytes, so at least one zero of the zero-filled image
        // follows them.
        for (size_t i = 0; i < files[f].name.size() && i < vlfs_image::kNameSize - 1; ++i)
            entry[i] = uint8_t(files[f].name[i]);
        vlfs_image::store32(entry + 240, files[f].firstCluster);
        vlfs_image::store32(entry + 244, files[f].size);
    }
    return image;
}

bool chainFileBytes(uint32_t clusterLength, const std::vector<uint32_t>& links, const ChainFile& file,
                    Bytes* out, bool* scattered) {
    if (out != nullptr) out->clear();
    *scattered = false;
    std::vector<bool> seen(links.size());
    uint64_t cluster = file.firstCluster, remaining = file.size;
    while (remaining != 0) {
        if (cluster < 2 || cluster - 2 >= links.size()) return false;
        // Without bytes to gather, a cluster met again means the chain loops
        // and can never end early.
        if (out == nullptr && seen[cluster - 2]) return true;
        seen[cluster - 2] = true;
        // The last cluster may be partial: a size of 40 with 16-byte clusters reads 16, 16, then 8
        // bytes.
        const uint32_t n = remaining < clusterLength ? uint32_t(remaining) : clusterLength;
        if (out != nullptr)
            for (uint32_t i = 0; i < n; ++i) out->push_back(chainByte(uint32_t(cluster), i));
        remaining -= n;
        // Stops before reading the last cluster's link, so whatever that link holds never fails
        // the walk.
        if (remaining == 0) break;
        const uint32_t next = links[cluster - 2];
        // A free or end mark while bytes remain is an early end.
        if (next == 0 || next == vlfs_image::kEndOfChain) return false;
        if (next != cluster + 1) *scattered = true;
        cluster = next;
    }
    return true;
}

namespace {

bool gCounting = false;
uint64_t gCounted = 0;

void countAllocation(const volatile void*, size_t size) {
    if (gCounting) gCounted += size;
}

void ignoreFree(const volatile void*) {}

}  // namespace

AllocationCount::AllocationCount() {
    // The hooks are installed once per process through the static. The flag limits counting to a
    // live counter, and frees are ignored, so the total is gross allocation.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(countAllocation, ignoreFree) != 0;
    FUZZ_CHECK(installed && !gCounting);
    gCounted = 0;
    gCounting = true;
}

AllocationCount::~AllocationCount() { gCounting = false; }

uint64_t AllocationCount::bytes() const { return gCounted; }
