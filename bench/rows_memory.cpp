// Memory of the 256 MiB image, each figure as a multiple of the image's size:
// the peak of a mount (copying and in place), of a repack, and what a mounted
// file system holds after one commit, with the spare image kept (this
// build's default) and without it (the copy of the library in
// vlfs_bench_no_spare, run as a child program).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures.h"
#include "memory.h"
#include "rows.h"
#include "vlfs.h"

namespace bench {

namespace {

// The memory held after one commit as vlfs_bench_no_spare measures it, in
// MiB; stops the run when that program fails.
double heldWithoutSpareMiB(int rounds) {
    const std::string command = std::string("'") + VLFS_BENCH_NO_SPARE + "' " + std::to_string(rounds);
    FILE* child = popen(command.c_str(), "r");
    double held = -1;
    const bool read = child != nullptr && std::fscanf(child, "%lf", &held) == 1;
    if (child == nullptr || pclose(child) != 0 || !read) {
        std::fprintf(stderr, "%s failed\n", command.c_str());
        std::exit(2);
    }
    return held;
}

}  // namespace

void runMemoryRows(const Options& options) {
    const Bytes image = imageOf(largeFileSet());
    const Bytes save = randomBytes(1024, 99);
    auto mount = [&] {
        if (!vlfs_mount_image(image.data(), image.size())) _exit(3);
    };
    const int rounds = options.rounds(3);

    Result r;
    r.unit = "MiB";
    r.comparison = "the image's size";
    r.reference = double(image.size()) / double(kMiB);

    r.row = "peak memory: vlfs_mount_image of the 256 MiB image";
    r.library = medianChildMemoryMiB(
                    rounds, [] {}, mount)
                    .peak;
    r.target = 1.05;
    record("peak mount", r);

    r.row = "peak memory: vlfs_mount_image_in_place of that image";
    r.library = medianChildMemoryMiB(
                    rounds, [] {},
                    [&] {
                        if (!vlfs_mount_image_in_place(image.data(), image.size())) _exit(3);
                    })
                    .peak;
    r.target = 0.02;
    record("peak mount in place", r);

    r.row = "held after vlfs_mount_image and one 1 KiB commit, spare image kept";
    r.library = heldAfterCommit(rounds, image).held;
    r.target = 2.05;
    record("held, spare kept", r);

    r.row = "held after vlfs_mount_image and one 1 KiB commit, VLFS_SPARE_IMAGE=0";
    r.library = heldWithoutSpareMiB(rounds);
    r.target = 1.05;
    record("held, no spare", r);

    r.row = "peak memory: a repack of that image (vlfs_write_entire_file of 1 KiB)";
    r.library = medianChildMemoryMiB(rounds, mount, [&] {
                    if (!vlfs_write_entire_file("save/slot1.bin", save.data(), save.size())) _exit(3);
                }).peak;
    r.target = 2.05;
    record("peak repack", r);
}

}  // namespace bench
