/*
 * Times the two sides of a row alternately within one process, reduces each side to a median, and
 * keeps every recorded Result in a process-wide list that record prints and writeTsv writes out.
 * timeOnce is the measured unit: prepare, an optional warm run, handing freed memory back, the
 * timed run, then cleanup. fixMallocSettings has to run before any of this so both sides meet the
 * same allocator thresholds.
 */
#include "harness.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace bench {

namespace {

// Appended only by record, in call order; results and writeTsv read it.
std::vector<Result> gResults;

// One untimed prepare, one timed run, one untimed cleanup.
double timeOnce(const Side& side) {
    side.prepare();
    if (side.warm) side.run();
    // After prepare and the warm run, so the timed run faults in its own pages instead of reusing
    // pages just freed.
    returnFreedMemory();
    const double start = nowMs();
    side.run();
    const double elapsed = nowMs() - start;
    // Cleanup falls outside the timed span.
    side.cleanup();
    return elapsed;
}

}  // namespace

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    // With four samples {1, 2, 3, 9} the result is (2 + 3) / 2 = 2.5; the 9 does not pull it up.
    return n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

bool Options::wants(const std::string& group) const {
    // An empty list selects every group.
    return only.empty() || std::find(only.begin(), only.end(), group) != only.end();
}

void fixMallocSettings() {
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

void returnFreedMemory() { malloc_trim(0); }

double nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // Seconds and nanoseconds combine into milliseconds: 2 s and 500,000 ns give 2000.5.
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

Result compareTimes(const std::string& row, const std::string& comparison, double target, int rounds,
                    const Side& library, const Side& reference) {
    // One untimed warm-up of each side: code and lazily built state (the
    // first repack's larger image, PhysicsFS's tables) are in place before
    // the first timed round.
    timeOnce(library);
    // Both warm-up times are discarded.
    timeOnce(reference);
    std::vector<double> lib, ref;
    for (int i = 0; i < rounds; ++i) {
        // Even rounds run the library first, odd rounds the reference first; three rounds give
        // library-reference, reference-library, library-reference.
        if (i % 2 == 0) {
            lib.push_back(timeOnce(library));
            ref.push_back(timeOnce(reference));
        } else {
            ref.push_back(timeOnce(reference));
            lib.push_back(timeOnce(library));
        }
    }
    Result r;
    r.row = row;
    r.comparison = comparison;
    r.library = median(lib);
    r.reference = median(ref);
    r.unit = "ms";
    r.target = target;
    return r;
}

void record(const std::string& label, Result r) {
    r.label = label;
    gResults.push_back(r);
    // Printed as soon as recorded and flushed, so rows already measured stay visible if a later
    // row exits the run.
    std::printf("%-58s %10.3f %10.3f %-7s %7.3f  <= %-5.2f %s\n    vs %s\n", r.row.c_str(), r.library,
                r.reference, r.unit.c_str(), r.ratio(), r.target, r.pass() ? "PASS" : "MISS",
                r.comparison.c_str());
    std::fflush(stdout);
}

const std::vector<Result>& results() { return gResults; }

bool writeTsv(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    std::fprintf(f, "label\trow\tcomparison\tlibrary\tcomparison_value\tunit\tratio\ttarget\tverdict\n");
    for (const Result& r : gResults) {
        std::fprintf(f, "%s\t%s\t%s\t%.4g\t%.4g\t%s\t%.3f\t%.2f\t%s\n", r.label.c_str(), r.row.c_str(),
                     r.comparison.c_str(), r.library, r.reference, r.unit.c_str(), r.ratio(), r.target,
                     r.pass() ? "PASS" : "MISS");
    }
    // fclose can report write errors that fprintf buffered without reporting.
    return std::fclose(f) == 0;
}

}  // namespace bench
