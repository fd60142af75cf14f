// Measuring rows: the library side and its comparison timed in the same run,
// interleaved, with medians and their ratio.
#ifndef VLFS_BENCH_HARNESS_H
#define VLFS_BENCH_HARNESS_H

#include <functional>
#include <string>
#include <vector>

namespace bench {

// One side of a row. `prepare` and `cleanup` run untimed around every timed
// `run`, so setting up inputs and freeing outputs never counts.
struct Side {
    std::function<void()> prepare = [] {};
    std::function<void()> run;
    std::function<void()> cleanup = [] {};
    // Run once more, untimed, right before each timed run: the timed run then
    // finds its own working set in the caches instead of what the other side
    // left there. For repeatable work whose one run is short.
    bool warm = false;
};

// One line of the published table.
struct Result {
    std::string label;       // a few words for the plot
    std::string row;         // what the library does
    std::string comparison;  // what it is measured against
    double library = 0;      // median of the library side
    double reference = 0;    // median of the comparison
    std::string unit;        // "ms", "MiB" or "ns/file"
    double target = 0;       // largest allowed library / reference
    double ratio() const { return reference > 0 ? library / reference : 0; }
    bool pass() const { return ratio() <= target; }
};

// What the command line asked for.
struct Options {
    bool quick = false;             // fewer rounds and a smaller scaling range
    std::vector<std::string> only;  // groups to run; empty runs all
    std::string tsv;                // where to write the results, if anywhere
    int rounds(int full) const { return quick ? 3 : full; }
    bool wants(const std::string& group) const;
};

// Sets malloc's thresholds for the whole run: blocks of 32 MiB and more are
// mapped on their own and unmapped when freed, smaller ones come from the
// heap, and the thresholds do not drift with what earlier rows freed, the
// same for both sides of every row. Call it first thing in main.
void fixMallocSettings();

// Gives memory freed by earlier work back to the kernel; call before every
// timed run, so neither side of a row reuses pages the other faulted in.
void returnFreedMemory();

// Monotonic wall-clock time in milliseconds.
double nowMs();

// Times both sides `rounds` times, alternating which goes first, and returns
// the two medians in milliseconds.
Result compareTimes(const std::string& row, const std::string& comparison, double target, int rounds,
                    const Side& library, const Side& reference);

// The median of `samples` (which must not be empty).
double median(std::vector<double> samples);

// Names `result` with `label`, prints it as one line of the table and keeps
// it for the summary.
void record(const std::string& label, Result result);

// Every result recorded so far, in order.
const std::vector<Result>& results();

// Writes every result as tab-separated lines with a header; false when the
// file cannot be written.
bool writeTsv(const std::string& path);

}  // namespace bench

#endif  // VLFS_BENCH_HARNESS_H
