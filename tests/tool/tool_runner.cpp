#include "tool_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

extern char** environ;

std::string joined(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args) line += (line.empty() ? "" : " ") + a;
    return line;
}

void ToolTest::SetUp() {
    std::string pattern = (fs::temp_directory_path() / "vlfs-tool-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    work_ = root_ + "/work";
    fs::create_directory(work_);
}

void ToolTest::TearDown() { fs::remove_all(root_); }

ToolRun ToolTest::vlfs(const std::vector<std::string>& args, const std::string& stdoutPath) {
    const std::string outPath = stdoutPath.empty() ? root_ + "/stdout" : stdoutPath;
    const std::string errPath = root_ + "/stderr";
    std::vector<char*> argv;
    std::string program = VLFS_TOOL;
    argv.push_back(program.data());
    std::vector<std::string> copies(args);
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, work_.c_str());
    pid_t pid = 0;
    ToolRun run;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << "cannot run " << program;
    int wstatus = 0;
    if (spawned == 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
        run.status = WEXITSTATUS(wstatus);
    if (stdoutPath.empty()) {
        const Bytes out = contents(outPath);
        run.out.assign(out.begin(), out.end());
    }
    const Bytes err = contents(errPath);
    run.err.assign(err.begin(), err.end());
    return run;
}

std::string ToolTest::put(const std::string& rel, const Bytes& data) {
    const fs::path path = at(rel);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    return path.string();
}

Bytes ToolTest::contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ToolTest::image(const std::string& rel, const std::vector<vlfs::HostFile>& files) {
    return put(rel, buildImage(files));
}

std::map<std::string, Bytes> ToolTest::tree(const std::string& dir) {
    std::map<std::string, Bytes> files;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file() && !e.is_symlink()) {
            files[e.path().lexically_relative(dir).generic_string()] = contents(e.path().string());
        }
    }
    return files;
}
