// Scaling: the cost per file of building and of mounting images of 1,000 to
// 1,000,000 files, each against the 10,000-file figure. Files hold 0 to 512
// bytes, so every non-empty file takes one cluster and the 1,000,000-file
// image stays near 4.2 GB.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixtures.h"
#include "rows.h"
#include "vlfs.h"

namespace bench {

namespace {

// Nanoseconds per file of building and mounting one image of `count` files.
struct PerFile {
    double build;
    double mount;
};

// Times `rounds` builds and `rounds` mounts of `count` files (medians).
PerFile measure(size_t count, int rounds) {
    std::vector<vlfs::HostFile> files = smallFileSet(count, 512, 3);
    Bytes out;
    Side build;
    build.run = [&] { vlfs::build_image_from_files(files, &out); };
    build.cleanup = [&] { Bytes().swap(out); };
    const double buildMs = medianMs(build, rounds);

    // Only one image and its mounted copy in memory while mounts are timed.
    const Bytes image = imageOf(files);
    std::vector<vlfs::HostFile>().swap(files);
    Side mount;
    mount.run = [&] {
        if (!vlfs_mount_image(image.data(), image.size())) std::exit(2);
    };
    mount.cleanup = [] { vlfs_unmount(); };
    const double mountMs = medianMs(mount, rounds);
    return {buildMs * 1e6 / double(count), mountMs * 1e6 / double(count)};
}

// The row "`what`, `count` files" against the 10,000-file figure.
void scalingRow(const char* what, size_t count, double perFile, double reference) {
    Result r;
    r.row = std::string(what) + ", " + std::to_string(count) + " files: time per file";
    r.comparison = "the same per file at 10,000 files";
    r.library = perFile;
    r.reference = reference;
    r.unit = "ns/file";
    r.target = 1.5;
    record(r);
}

}  // namespace

void runScalingRows(const Options& options) {
    const PerFile base = measure(10000, options.rounds(15));
    std::printf("scaling reference, 10000 files: build %.0f ns/file, mount %.0f ns/file\n", base.build,
                base.mount);
    const size_t counts[] = {1000, 100000, 1000000};
    for (size_t count : counts) {
        if (options.quick && count > 100000) continue;
        const PerFile p = measure(count, options.rounds(count >= 1000000 ? 3 : count >= 100000 ? 5 : 15));
        scalingRow("scaling: build_image_from_files", count, p.build, base.build);
        scalingRow("scaling: vlfs_mount_image", count, p.mount, base.mount);
    }
}

}  // namespace bench
