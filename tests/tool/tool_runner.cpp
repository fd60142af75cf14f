/*
 * Runs the vlfs binary, or any program on PATH, as a child process inside a per-test scratch
 * directory and gathers its exit status and output. SetUp creates a unique root under the system
 * temp directory with a work subdirectory, and TearDown deletes the whole root. spawn starts the
 * child with its three standard streams redirected to files and its working directory set to work.
 * collect waits for the child and reads those files back. vlfs() and program() do both steps at
 * once, while startVlfs() and finish() split them and use their own output files, so runs made in
 * between do not overwrite a background run's capture.
 */
#include "tool_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

// Passed to every spawn so children inherit this process's environment, including the PATH that
// posix_spawnp and the completion script search.
extern char** environ;

std::string joined(const std::vector<std::string>& args) {
    std::string line;
    // Joins with single spaces and no trailing separator: {"pack", "-q"} gives "pack -q", and no
    // arguments give "".
    for (const std::string& a : args) line += (line.empty() ? "" : " ") + a;
    return line;
}

void ToolTest::SetUp() {
    std::string pattern = (fs::temp_directory_path() / "vlfs-tool-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why the writable buffer of `pattern` is
    // passed and then kept as the root.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    work_ = root_ + "/work";
    fs::create_directory(work_);
}

void ToolTest::TearDown() { fs::remove_all(root_); }

pid_t ToolTest::spawn(const std::vector<std::string>& args, const std::string& in, const std::string& out,
                      const std::string& err, bool search) {
    // posix_spawn wants non-const char pointers, so the arguments are copied; the copies outlive
    // the spawn call that reads them.
    std::vector<std::string> copies(args);
    std::vector<char*> argv;
    for (std::string& a : copies) argv.push_back(a.data());
    // The argument vector must end with a null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions run in the child before exec: stdin is opened read-only, and stdout and
    // stderr are created or truncated so each capture holds only this run's output.
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child starts in work_, so relative paths in the arguments resolve inside the scratch
    // directory while the test process's own directory stays unchanged.
    posix_spawn_file_actions_addchdir_np(&actions, work_.c_str());
    pid_t pid = 0;
    // `search` selects posix_spawnp, which looks argv[0] up on PATH; posix_spawn runs it as the
    // path given.
    const int spawned = search ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ)
                               : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn is recorded as a non-fatal failure, and the -1 it returns leaves the
    // collected status at -1.
    EXPECT_EQ(spawned, 0) << "cannot run " << args[0];
    return spawned == 0 ? pid : -1;
}

ToolRun ToolTest::collect(pid_t pid, const std::string& out, const std::string& err) {
    ToolRun run;
    int wstatus = 0;
    // The status stays -1 when there is no child, when waitpid fails, or when the child ends by a
    // signal instead of exiting.
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
    // An empty `out` means stdout went to a path the caller chose, such as /dev/full, which is not
    // read back.
    if (!out.empty()) {
        const Bytes bytes = contents(out);
        run.out.assign(bytes.begin(), bytes.end());
    }
    const Bytes bytes = contents(err);
    run.err.assign(bytes.begin(), bytes.end());
    return run;
}

ToolRun ToolTest::vlfs(const std::vector<std::string>& args, const std::string& stdoutPath,
                       const std::string& stdinPath) {
    // When the caller redirects stdout, the shared capture file is not used and the returned `out`
    // stays empty.
    const std::string outPath = stdoutPath.empty() ? root_ + "/stdout" : stdoutPath;
    const std::string errPath = root_ + "/stderr";
    std::vector<std::string> argv = {VLFS_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = spawn(argv, stdinPath.empty() ? "/dev/null" : stdinPath, outPath, errPath, false);
    return collect(pid, stdoutPath.empty() ? outPath : "", errPath);
}

ToolRun ToolTest::program(const std::vector<std::string>& argv) {
    const std::string outPath = root_ + "/stdout", errPath = root_ + "/stderr";
    return collect(spawn(argv, "/dev/null", outPath, errPath, true), outPath, errPath);
}

pid_t ToolTest::startVlfs(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {VLFS_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    // Background runs write to their own files, so vlfs() calls made before finish() cannot
    // overwrite this capture.
    return spawn(argv, "/dev/null", root_ + "/background.out", root_ + "/background.err", false);
}

ToolRun ToolTest::finish(pid_t pid) {
    return collect(pid, root_ + "/background.out", root_ + "/background.err");
}

std::string ToolTest::put(const std::string& rel, const Bytes& data) {
    const fs::path path = at(rel);
    // The parent directories are created first, so a path like "src/build/deep/x.c" can be written
    // into an empty tree.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    return path.string();
}

Bytes ToolTest::contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty result, because the iterator range over a
    // failed stream is empty.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ToolTest::image(const std::string& rel, const std::vector<vlfs::HostFile>& files) {
    return put(rel, buildImage(files));
}

std::map<std::string, Bytes> ToolTest::tree(const std::string& dir) {
    std::map<std::string, Bytes> files;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
        // The iterator does not descend into linked directories, and is_symlink skips links to
        // files, which is_regular_file alone would follow.
        if (e.is_regular_file() && !e.is_symlink()) {
            // Keys use forward slashes relative to `dir`, such as "docs/a.txt".
            files[e.path().lexically_relative(dir).generic_string()] = contents(e.path().string());
        }
    }
    return files;
}
