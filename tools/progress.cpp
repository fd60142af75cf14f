#include "progress.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <utility>

namespace vlfs_tool {

namespace {

// Bytes this process has read so far, from Linux's per-process I/O counters;
// the library reads the files itself, so this is the one way to watch it.
// Returns -1 where the counters are not available.
long long bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return -1;
}

}  // namespace

ProgressLine::ProgressLine(bool enabled, std::string task)
    : task_(std::move(task)), start_(std::chrono::steady_clock::now()) {
    if (enabled && isatty(STDERR_FILENO)) thread_ = std::thread(&ProgressLine::run, this);
}

ProgressLine::~ProgressLine() { stop(); }

void ProgressLine::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
}

void ProgressLine::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stopping_; })) return;
    do draw();
    while (!wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stopping_; }));
}

// Called with the mutex held.
void ProgressLine::draw() {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const long long read = bytesReadSoFar();
    if (read >= 0) {
        std::fprintf(stderr, "\rvlfs: %s, %.1f MB read, %.1f s\033[K", task_.c_str(), double(read) / 1e6,
                     seconds);
    } else {
        std::fprintf(stderr, "\rvlfs: %s, %.1f s\033[K", task_.c_str(), seconds);
    }
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace vlfs_tool
