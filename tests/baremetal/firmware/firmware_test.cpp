// The firmware test: runs on QEMU's mps2-an385 and exits with status 0 only
// when every check held. The image is packed from data/ at build time and
// linked in by vlfs_embed_image; test_data.h holds the same files' bytes,
// read by CMake straight from data/, as the independent expectation.
#include <malloc.h>

#include <cstdio>
#include <cstring>

#include "harness.h"
#include "phases.h"
#include "test_data.h"
#include "vlfs.h"
#include "vlfs_embedded/test_image.h"

void checkEmbeddedImage() {
    std::printf("embedded image: %u bytes\n", unsigned(test_image_size()));
    if (!CHECK(vlfs_mount_image(test_image_start, test_image_size()))) return;
    CHECK(vlfs_is_mounted());
    // Right after a mount the exposed bytes are a copy of the mounted ones.
    CHECK(vlfs_image_size() == test_image_size());
    CHECK(vlfs_image_data() != test_image_start);
    CHECK(std::memcmp(vlfs_image_data(), test_image_start, test_image_size()) == 0);
    for (const test_data::File& file : test_data::kFiles) checkFileHolds(file.path, file.data, file.size);
    // Paths are normalised on the way in.
    const test_data::File* map = test_data::find("levels/world1/map.txt");
    if (CHECK(map != nullptr)) checkFileHolds("/levels\\world1/./../world1//map.txt", map->data, map->size);
    checkFileMissing("levels/world2/map.txt");
    checkFileMissing("levels");
}

int main() {
    static const char kExportPath[] = "firmware_export.vlfs";
    std::printf("phase 1: the embedded image\n");
    checkEmbeddedImage();
    std::printf("phase 2: writes, seeks, flushes, renames, removals\n");
    changeFiles();
    std::printf("phase 3: the rebuilt image mounted afresh\n");
    remountCurrentImage();
    checkChangedFiles();
    std::printf("phase 4: export to the host file %s\n", kExportPath);
    checkExport(kExportPath);
    // The C library never hands heap back to sbrk here, so this is the peak so
    // far: what docs/baremetal.md quotes as the heap an image of this size needs.
    std::printf("heap taken from sbrk so far: %d bytes\n", mallinfo().arena);
    std::printf("phase 5: allocation failure\n");
    checkAllocationFailure();
    std::printf("firmware test: %d passed, %d failed\n", passedChecks(), failedChecks());
    return failedChecks() == 0 ? 0 : 1;
}
