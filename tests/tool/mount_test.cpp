// vlfs mount end to end: an image mounted through FUSE in the background,
// changed with the shell's own tools, unmounted with fusermount3, and then
// read back from the image file. These tests fail, saying why, where FUSE
// cannot be used: the tool is then built and shipped untested.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tool_runner.h"

namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, Bytes>;

class FuseMount : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        files_ = {{"docs/readme.txt", bytesOf("an old line\n")},
                  {"a/one.txt", bytesOf("one\n")},
                  {"a/two.bin", patternBytes(9000)},
                  {"config/settings.ini", bytesOf("volume=7\n")},
                  {"config/keys/map.txt", bytesOf("w=up\n")}};
        std::vector<vlfs::HostFile> hostFiles;
        for (const auto& f : files_) hostFiles.push_back(hostFile(f.first, f.second));
        image("game.img", hostFiles);
        fs::create_directory(at("mnt"));
        put("host.bin", patternBytes(5000, 9));
    }

    void TearDown() override {
        if (pid_ > 0) {
            program({"fusermount3", "-u", "-z", "mnt"});
            kill(pid_, SIGKILL);
            finish(pid_);
        }
        ToolTest::TearDown();
    }

    // Fails the test, with the reason, when this machine cannot mount
    // through FUSE.
    static void requireFuse() {
        ASSERT_TRUE(fs::exists("/dev/fuse")) << "FUSE is unavailable: /dev/fuse is missing";
        ASSERT_EQ(system("fusermount3 -V > /dev/null 2>&1"), 0)
            << "FUSE is unavailable: fusermount3 is not on PATH (Debian package fuse3)";
    }

    bool mounted() {
        struct stat mountPoint, parent;
        return stat(at("mnt").c_str(), &mountPoint) == 0 && stat(at(".").c_str(), &parent) == 0 &&
               mountPoint.st_dev != parent.st_dev;
    }

    // Starts `vlfs mount -f IMAGE mnt` with `options` and waits until the
    // file system is there.
    void mount(const std::vector<std::string>& options = {}) {
        ASSERT_NO_FATAL_FAILURE(requireFuse());
        std::vector<std::string> args = {"mount", "-f", "game.img", "mnt"};
        args.insert(args.end(), options.begin(), options.end());
        pid_ = startVlfs(args);
        ASSERT_GT(pid_, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!mounted()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the mount did not appear";
            ASSERT_NE(waitpid(pid_, nullptr, WNOHANG), pid_) << "vlfs mount ended early";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Unmounts and waits for the tool, which saves the image as it ends.
    ToolRun unmount() {
        const ToolRun run = program({"fusermount3", "-u", "mnt"});
        EXPECT_EQ(run.status, 0) << run.err;
        const ToolRun tool = finish(pid_);
        pid_ = -1;
        return tool;
    }

    // Runs a shell command line in the scratch directory; true when it
    // succeeds.
    bool sh(const std::string& line) {
        const ToolRun run = program({"sh", "-c", line});
        return run.status == 0;
    }

    // The files of the image file, extracted afresh.
    Files imageFiles(const std::string& image) {
        fs::remove_all(at("extracted"));
        const ToolRun run = vlfs({"extract", image, "extracted"});
        EXPECT_EQ(run.status, 0) << run.err;
        return tree(at("extracted"));
    }

    Files files_;
    pid_t pid_ = -1;
};

TEST_F(FuseMount, ShellEditsAreSavedAtUnmount) {
    ASSERT_NO_FATAL_FAILURE(mount());
    EXPECT_EQ(tree(at("mnt")), files_);

    EXPECT_TRUE(sh("mkdir -p mnt/new/deep && cp host.bin mnt/new/deep/copy.bin"));
    EXPECT_TRUE(sh("mv mnt/a/one.txt mnt/docs/one.txt"));        // across directories
    EXPECT_TRUE(sh("mv mnt/config mnt/etc"));                    // a directory, with one below it
    EXPECT_TRUE(sh("sed -i 's/old/new/' mnt/docs/readme.txt"));  // a new file renamed over the old
    EXPECT_TRUE(sh("rm mnt/a/two.bin && rmdir mnt/a"));
    EXPECT_TRUE(sh("printf 'abc' >> mnt/etc/keys/map.txt && truncate -s 4 mnt/etc/settings.ini"));
    EXPECT_TRUE(sh("mkdir mnt/empty && test -d mnt/empty"));
    EXPECT_FALSE(sh("rmdir mnt/etc 2>/dev/null"));  // not empty
    EXPECT_FALSE(sh("test -e mnt/a || test -e mnt/config"));

    const Files expected = {{"docs/readme.txt", bytesOf("an new line\n")},
                            {"docs/one.txt", bytesOf("one\n")},
                            {"etc/settings.ini", bytesOf("volu")},
                            {"etc/keys/map.txt", bytesOf("w=up\nabc")},
                            {"new/deep/copy.bin", patternBytes(5000, 9)}};
    EXPECT_EQ(tree(at("mnt")), expected);
    const ToolRun tool = unmount();
    EXPECT_EQ(tool.status, 0) << tool.err;

    const ToolRun check = vlfs({"check", "game.img"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(imageFiles("game.img"), expected);  // the empty directory lived in memory only
}

TEST_F(FuseMount, ReadOnlyNeverChangesTheImage) {
    const Bytes before = contents(at("game.img"));
    ASSERT_NO_FATAL_FAILURE(mount({"--ro"}));
    EXPECT_EQ(tree(at("mnt")), files_);
    EXPECT_FALSE(sh("cp host.bin mnt/x.bin 2>/dev/null"));
    EXPECT_FALSE(sh("rm mnt/a/one.txt 2>/dev/null"));
    EXPECT_FALSE(sh("mv mnt/a mnt/b 2>/dev/null"));
    EXPECT_EQ(unmount().status, 0);
    EXPECT_EQ(contents(at("game.img")), before);
}

TEST_F(FuseMount, FsyncSavesAndAKillKeepsTheLastSave) {
    ASSERT_NO_FATAL_FAILURE(mount());
    EXPECT_TRUE(sh("cp host.bin mnt/saved.bin && sync mnt/saved.bin"));
    Files saved = files_;
    saved["saved.bin"] = patternBytes(5000, 9);
    EXPECT_EQ(imageFiles("game.img"), saved);  // while still mounted

    EXPECT_TRUE(sh("cp host.bin mnt/unsaved.bin && rm mnt/a/one.txt"));
    ASSERT_EQ(kill(pid_, SIGKILL), 0);
    EXPECT_EQ(finish(pid_).status, -1);
    pid_ = -1;
    program({"fusermount3", "-u", "-z", "mnt"});
    const ToolRun check = vlfs({"check", "game.img"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(imageFiles("game.img"), saved);
}

TEST_F(FuseMount, RenamesFollowTheFileSystemsRules) {
    ASSERT_NO_FATAL_FAILURE(mount());
    EXPECT_FALSE(sh("mv -T mnt/a mnt/config 2>/dev/null"));   // onto a directory that is not empty
    EXPECT_FALSE(sh("mv mnt/a mnt/a/inside 2>/dev/null"));    // into itself
    EXPECT_TRUE(sh("mkdir mnt/b && mv -T mnt/a mnt/b"));      // onto an empty one
    EXPECT_TRUE(sh("mv mnt/b/one.txt mnt/docs/readme.txt"));  // over a file
    EXPECT_TRUE(sh("mv mnt/docs mnt/b/docs"));                // a directory into another
    const Files expected = {{"b/docs/readme.txt", bytesOf("one\n")},
                            {"b/two.bin", patternBytes(9000)},
                            {"config/settings.ini", bytesOf("volume=7\n")},
                            {"config/keys/map.txt", bytesOf("w=up\n")}};
    EXPECT_EQ(tree(at("mnt")), expected);
    EXPECT_EQ(unmount().status, 0);
    EXPECT_EQ(imageFiles("game.img"), expected);
}

TEST_F(FuseMount, RunsInTheBackgroundWithoutForeground) {
    ASSERT_NO_FATAL_FAILURE(requireFuse());
    const ToolRun run = vlfs({"mount", "--ro", "game.img", "mnt"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(mounted());  // already there when the command returns
    EXPECT_EQ(contents(at("mnt/config/settings.ini")), bytesOf("volume=7\n"));
    EXPECT_EQ(program({"fusermount3", "-u", "mnt"}).status, 0);
    EXPECT_FALSE(mounted());
}

TEST_F(FuseMount, BadArgumentsAreNamed) {
    Bytes corrupt = contents(at("game.img"));
    corrupt[0] = 'X';
    put("corrupt.img", corrupt);
    put("file.txt", bytesOf("x"));
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"mount", "missing.img", "mnt"}, "vlfs: missing.img: No such file or directory\n"},
        {{"mount", "corrupt.img", "mnt"},
         "vlfs: corrupt.img: invalid image: bad magic at byte 0 (not a VLFS32 image)\n"},
        {{"mount", "game.img", "file.txt"}, "vlfs: file.txt: Not a directory\n"},
        {{"mount", "game.img", "nowhere"}, "vlfs: nowhere: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const ToolRun run = vlfs(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
    }
}

}  // namespace
