// A progress line on stderr for work that may take a while: what is being
// done, how much has been read so far, and the time spent. It shows only on
// a terminal, and only once the work has lasted half a second, so short runs
// and scripts see nothing.
#ifndef VLFS_TOOL_PROGRESS_H
#define VLFS_TOOL_PROGRESS_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace vlfs_tool {

class ProgressLine {
public:
    // Starts showing `task` when `enabled` and stderr is a terminal.
    ProgressLine(bool enabled, std::string task);
    // Stops and erases the line.
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Erases the line for good, before a message or the summary is printed.
    void stop();

private:
    void run();
    void draw();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::string task_;
    bool stopping_ = false;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::thread thread_;
};

}  // namespace vlfs_tool

#endif  // VLFS_TOOL_PROGRESS_H
