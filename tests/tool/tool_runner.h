// A scratch directory per test and a way to run the built vlfs in it.
#ifndef VLFS_TESTS_TOOL_RUNNER_H
#define VLFS_TESTS_TOOL_RUNNER_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "test_images.h"

// What one run of the tool gave.
struct ToolRun {
    int status = -1;  // the exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

// The arguments as one line, for traces.
std::string joined(const std::vector<std::string>& args);

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs vlfs with `args` and stdin from `stdinPath` (/dev/null when not
    // given). Its stdout goes to `stdoutPath` when given (such as
    // /dev/full), else it is captured.
    ToolRun vlfs(const std::vector<std::string>& args, const std::string& stdoutPath = "",
                 const std::string& stdinPath = "");
    // Runs `argv` (the program found on PATH) in the scratch directory, as
    // vlfs() runs the tool.
    ToolRun program(const std::vector<std::string>& argv);
    // Starts vlfs with `args` without waiting; its output is kept apart from
    // that of the other runs. Returns its process id, or -1.
    pid_t startVlfs(const std::vector<std::string>& args);
    // Waits for a process startVlfs started; returns its exit status and
    // output, status -1 when it did not exit normally.
    ToolRun finish(pid_t pid);

    // The host path of `rel` inside the scratch directory.
    std::string at(const std::string& rel) const { return work_ + "/" + rel; }
    // Writes `data` at `rel`, creating the directories on the way; returns its path.
    std::string put(const std::string& rel, const Bytes& data);
    // The whole content of the host file at `path`.
    static Bytes contents(const std::string& path);
    // Writes the builder's image of `files` at `rel` and returns its path.
    std::string image(const std::string& rel, const std::vector<vlfs::HostFile>& files);
    // Every regular file below `dir` (links not followed), keyed by its
    // path relative to `dir`.
    static std::map<std::string, Bytes> tree(const std::string& dir);

private:
    // Spawns `argv` in the scratch directory with the given standard streams;
    // returns its process id, or -1.
    pid_t spawn(const std::vector<std::string>& argv, const std::string& in, const std::string& out,
                const std::string& err, bool search);
    // Waits for `pid` and reads its captured output.
    ToolRun collect(pid_t pid, const std::string& out, const std::string& err);

    std::string root_;  // holds work_ and the captured output
    std::string work_;
};

#endif  // VLFS_TESTS_TOOL_RUNNER_H
