// Peak memory. Each measurement runs in a child process of its own, which
// resets its resident-set high-water mark (writing 5 to
// /proc/self/clear_refs), notes its resident size, does the one operation
// and reads the high-water mark again. The difference is the memory the
// operation needed at its peak, counted in pages actually touched, whatever
// allocator call or copy they came from.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "fixtures.h"
#include "rows.h"
#include "vlfs.h"

namespace bench {

namespace {

// The value of `field` ("VmRSS:", "VmHWM:") in /proc/self/status, in bytes.
double statusBytes(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    double kib = -1;
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, field, std::strlen(field)) == 0) kib = std::atof(line + std::strlen(field));
    }
    if (f != nullptr) std::fclose(f);
    return kib * 1024;
}

// Runs `setup` and then `measured` in a forked child; returns the bytes the
// process held at its peak during `measured` beyond what it held before
// `setup`, so whatever `setup` leaves behind (a mounted image) counts.
double peakBytesInChild(const std::function<void()>& setup, const std::function<void()>& measured) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(2);
    const pid_t pid = fork();
    if (pid == 0) {
        returnFreedMemory();
        const double before = statusBytes("VmRSS:");
        setup();
        returnFreedMemory();
        FILE* reset = std::fopen("/proc/self/clear_refs", "w");
        if (reset == nullptr || std::fputs("5", reset) < 0 || std::fclose(reset) != 0) _exit(3);
        measured();
        const double peak = statusBytes("VmHWM:") - before;
        _exit(write(fds[1], &peak, sizeof peak) == sizeof peak ? 0 : 3);
    }
    close(fds[1]);
    double peak = -1;
    int status = 0;
    const bool ok = read(fds[0], &peak, sizeof peak) == sizeof peak;
    close(fds[0]);
    if (waitpid(pid, &status, 0) != pid || !ok || status != 0) {
        std::fprintf(stderr, "a peak-memory child failed (is /proc/self/clear_refs writable?)\n");
        std::exit(2);
    }
    return peak;
}

// The median of `rounds` child measurements, in MiB.
double medianPeakMiB(int rounds, const std::function<void()>& setup, const std::function<void()>& measured) {
    std::vector<double> peaks;
    for (int i = 0; i < rounds; ++i) peaks.push_back(peakBytesInChild(setup, measured) / double(kMiB));
    std::sort(peaks.begin(), peaks.end());
    return peaks[peaks.size() / 2];
}

}  // namespace

void runMemoryRows(const Options& options) {
    const std::vector<vlfs::HostFile> large = largeFileSet();
    const Bytes image = imageOf(large);
    const double imageMiB = double(image.size()) / double(kMiB);
    const double filesMiB = double(contentBytes(large)) / double(kMiB);
    const Bytes save = randomBytes(1024, 99);
    auto mount = [&] {
        if (!vlfs_mount_image(image.data(), image.size())) _exit(3);
    };
    const int rounds = options.rounds(3);

    Result r;
    r.unit = "MiB";
    r.row = "peak memory: mounting the 256 MiB image";
    r.comparison = "its image bytes plus its files";
    r.library = medianPeakMiB(
        rounds, [] {}, mount);
    r.reference = imageMiB + filesMiB;
    r.target = 1.1;
    record("peak mount", r);

    r.row = "peak memory: a repack of that image (vlfs_write_entire_file of 1 KiB)";
    r.comparison = "old image, files and new image";
    r.library = medianPeakMiB(rounds, mount, [&] {
        if (!vlfs_write_entire_file("save/slot1.bin", save.data(), save.size())) _exit(3);
    });
    r.reference = 2 * imageMiB + filesMiB;
    r.target = 1.05;
    record("peak repack", r);
}

}  // namespace bench
