// vlfs_bench: measures the library against what an engineer would otherwise
// use, row by row in one run, and prints each row's medians, their ratio,
// the target and whether it was met.
//
//   vlfs_bench [--quick] [--tsv FILE] [GROUP...]
//
// Groups: image stream small pack memory scaling (all when none is named).
// The exit status is 0 only when every row that ran met its target.
#include <cstdio>
#include <cstring>
#include <string>

#include "harness.h"
#include "rows.h"

int main(int argc, char** argv) {
    bench::Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            options.quick = true;
        } else if (std::strcmp(argv[i], "--tsv") == 0 && i + 1 < argc) {
            options.tsv = argv[++i];
        } else if (argv[i][0] != '-') {
            options.only.push_back(argv[i]);
        } else {
            std::fprintf(stderr,
                         "usage: %s [--quick] [--tsv FILE] [image|stream|small|pack|memory|scaling]...\n",
                         argv[0]);
            return 2;
        }
    }
    bench::fixMallocSettings();

    std::printf("%-58s %10s %10s %-7s %7s  %-8s\n", "row", "library", "compared", "unit", "ratio", "target");
    if (options.wants("image")) bench::runImageRows(options);
    if (options.wants("stream")) bench::runStreamRows(options);
    if (options.wants("small")) bench::runSmallFileRows(options);
    if (options.wants("pack")) bench::runPackRows(options);
    if (options.wants("memory")) bench::runMemoryRows(options);
    if (options.wants("scaling")) bench::runScalingRows(options);

    bool allPass = true;
    for (const bench::Result& r : bench::results()) allPass = allPass && r.pass();
    if (!options.tsv.empty() && !bench::writeTsv(options.tsv)) {
        std::fprintf(stderr, "cannot write %s\n", options.tsv.c_str());
        return 2;
    }
    std::printf("%s\n", allPass ? "every row met its target" : "some rows missed their target");
    return allPass ? 0 : 1;
}
