// Each measurement runs in a child process of its own, which notes its
// resident size, runs its setup, resets its resident-set high-water mark
// (writing 5 to /proc/self/clear_refs), does the one operation, and reads the
// high-water mark and the resident size again. The differences count pages
// actually touched, whatever allocator call or copy they came from.
#include "memory.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "harness.h"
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

// One child's measurement, in bytes.
ChildMemory memoryInChild(const std::function<void()>& setup, const std::function<void()>& measured) {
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
        ChildMemory m;
        m.peak = statusBytes("VmHWM:") - before;
        // Freed blocks malloc still caches are not memory the library holds.
        returnFreedMemory();
        m.held = statusBytes("VmRSS:") - before;
        _exit(write(fds[1], &m, sizeof m) == sizeof m ? 0 : 3);
    }
    close(fds[1]);
    ChildMemory m;
    int status = 0;
    const bool ok = read(fds[0], &m, sizeof m) == sizeof m;
    close(fds[0]);
    if (waitpid(pid, &status, 0) != pid || !ok || status != 0) {
        std::fprintf(stderr, "a memory-measuring child failed (is /proc/self/clear_refs writable?)\n");
        std::exit(2);
    }
    return m;
}

}  // namespace

ChildMemory medianChildMemoryMiB(int rounds, const std::function<void()>& setup,
                                 const std::function<void()>& measured) {
    std::vector<double> peaks, helds;
    for (int i = 0; i < rounds; ++i) {
        const ChildMemory m = memoryInChild(setup, measured);
        peaks.push_back(m.peak / double(kMiB));
        helds.push_back(m.held / double(kMiB));
    }
    return ChildMemory{median(peaks), median(helds)};
}

ChildMemory heldAfterCommit(int rounds, const Bytes& image) {
    const Bytes save = randomBytes(1024, 99);
    return medianChildMemoryMiB(
        rounds, [] {},
        [&] {
            if (!vlfs_mount_image(image.data(), image.size())) _exit(3);
            if (!vlfs_write_entire_file("save/slot1.bin", save.data(), save.size())) _exit(3);
        });
}

}  // namespace bench
