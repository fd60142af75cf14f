// Helpers for tests of the host tooling: a scratch directory per test, host
// files in and out of it, and checks that must run without root's powers.
#ifndef VLFS_TESTS_HOST_SCRATCH_H
#define VLFS_TESTS_HOST_SCRATCH_H

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "test_images.h"

namespace fs = std::filesystem;

// A fresh directory below `base` (the system's temporary directory unless
// given), removed with everything in it afterwards. Open to all users, so
// that an unprivileged child can reach what a test puts there.
class ScratchDir {
public:
    explicit ScratchDir(const fs::path& base = fs::temp_directory_path()) {
        std::string pattern = (base / "vlfs-host-XXXXXX").string();
        if (mkdtemp(&pattern[0]) == nullptr) std::abort();
        path_ = pattern;
        fs::permissions(path_, fs::perms::all);
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& relative) const { return path_ / relative; }

    // Writes `data` at `relative`, creating the directories along the way.
    fs::path put(const std::string& relative, const Bytes& data) const {
        const fs::path file = path_ / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
        return file;
    }

private:
    fs::path path_;
};

// The whole host file at `file`; empty when it cannot be read.
inline Bytes slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return {};
    Bytes data(size_t(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
    return data;
}

// The names in `directory`, sorted.
inline std::vector<std::string> namesIn(const fs::path& directory) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(directory))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The files a mount of `image` would serve, by path; empty when the image is
// rejected (which fails the test).
inline std::map<std::string, Bytes> filesOf(const Bytes& image) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : filesOfImage(image)) files[entry.first] = entry.second.data;
    return files;
}

enum class ChildResult { kPassed, kFailed, kNoPrivilegeDrop, kCrashed };

// Runs `check` in a forked child that has given up root (user and group
// 65534), so that permission bits apply to it, and reports how it ended.
// `check` reports its own failures on stderr.
inline ChildResult runUnprivileged(const std::function<bool()>& check) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return ChildResult::kCrashed;
    if (pid == 0) {
        alarm(20);  // a child that hangs ends as crashed instead of stalling the run
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return ChildResult::kCrashed;
    switch (WEXITSTATUS(status)) {
        case 0:
            return ChildResult::kPassed;
        case 1:
            return ChildResult::kFailed;
        case 3:
            return ChildResult::kNoPrivilegeDrop;
        default:
            return ChildResult::kCrashed;
    }
}

// Runs `check` unprivileged and fails the test unless it passes; skips when
// this process is root and the system will not let a child give that up.
#define EXPECT_UNPRIVILEGED(check)                                                                      \
    do {                                                                                                \
        const ChildResult result_ = runUnprivileged(check);                                             \
        if (result_ == ChildResult::kNoPrivilegeDrop)                                                   \
            GTEST_SKIP() << "running as root and setuid(65534) is refused, so permissions cannot bite"; \
        EXPECT_EQ(result_, ChildResult::kPassed);                                                       \
    } while (0)

// In a child: prints `what` when `ok` is false, and passes `ok` on.
inline bool childCheck(bool ok, const char* what) {
    if (!ok) std::fprintf(stderr, "child check failed: %s\n", what);
    return ok;
}

#endif  // VLFS_TESTS_HOST_SCRATCH_H
