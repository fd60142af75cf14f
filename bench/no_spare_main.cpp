// vlfs_bench_no_spare: the one row of vlfs_bench that needs the library built
// with VLFS_SPARE_IMAGE=0. Prints the memory held after mounting the 256 MiB
// image and one 1 KiB commit, in MiB (the median of ROUNDS children);
// vlfs_bench runs it and puts the figure in its table.
//
//   vlfs_bench_no_spare ROUNDS
#include <cstdio>
#include <cstdlib>

#include "fixtures.h"
#include "harness.h"
#include "memory.h"

int main(int argc, char** argv) {
    const int rounds = argc == 2 ? std::atoi(argv[1]) : 0;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: %s ROUNDS\n", argv[0]);
        return 2;
    }
    bench::fixMallocSettings();
    const bench::Bytes image = bench::imageOf(bench::largeFileSet());
    std::printf("%.4f\n", bench::heldAfterCommit(rounds, image).held);
    return 0;
}
