// Phase 4 of the firmware test: the image leaves the target as a host file.
// On this board the C library's files are the host's, reached by
// semihosting, so the export goes through newlib's stdio to QEMU; the run
// script checks the file again on the host.
#include <cstdio>
#include <cstring>

#include "harness.h"
#include "phases.h"
#include "vlfs.h"

void checkExport(const char* hostPath) {
    CHECK(!vlfs_export_image(nullptr));
    if (!CHECK(vlfs_export_image(hostPath))) return;

    std::FILE* file = std::fopen(hostPath, "rb");
    if (!CHECK(file != nullptr)) return;
    const uint8_t* image = vlfs_image_data();
    const size_t size = size_t(vlfs_image_size());
    static uint8_t chunk[1024];
    size_t at = 0;
    bool same = true;
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, file);
        if (n == 0) break;
        same = same && at + n <= size && std::memcmp(chunk, image + at, n) == 0;
        at += n;
    }
    CHECK(std::ferror(file) == 0);
    CHECK(std::fclose(file) == 0);
    CHECK(same);
    CHECK(at == size);
}
