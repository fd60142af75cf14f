// Whole host files in and out: readHostFile and writeHostFile, including the
// atomic replacement of a saved file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>

#include "host/host_read.h"
#include "host_scratch.h"
#include "platform/save.h"

namespace {

Bytes everyByteValue() {
    Bytes all(256 * 3);
    for (size_t i = 0; i < all.size(); ++i) all[i] = uint8_t(i * 37);
    return all;
}

bool save(const fs::path& file, const Bytes& data) {
    return vlfs_platform::writeHostFile(file.string(), data.data(), data.size());
}

mode_t modeOf(const fs::path& file) {
    struct stat st;
    return lstat(file.c_str(), &st) == 0 ? st.st_mode : 0;
}

class HostIoTest : public ::testing::Test {
protected:
    ScratchDir dir;
};

// ---- reading ----

TEST_F(HostIoTest, ReadReplacesWhatTheVectorHeld) {
    const Bytes data = everyByteValue();
    const fs::path file = dir.put("f", data);
    Bytes out = bytesOf("older and longer contents than the file, which must all go away entirely");
    ASSERT_TRUE(vlfs_host::readHostFile(file, &out));
    EXPECT_EQ(out, data);
}

TEST_F(HostIoTest, EmptyFileReadsAsEmpty) {
    const fs::path file = dir.put("empty", {});
    Bytes out = bytesOf("stale");
    ASSERT_TRUE(vlfs_host::readHostFile(file, &out));
    EXPECT_TRUE(out.empty());
}

TEST_F(HostIoTest, FailedReadsLeaveTheVectorAlone) {
    const fs::path file = dir.put("f", bytesOf("data"));
    fs::create_directory(dir / "sub");
    const fs::path failing[] = {dir / "missing", dir / "sub", fs::path(std::string("f\0x", 3))};
    for (const fs::path& path : failing) {
        SCOPED_TRACE(path);
        Bytes out = bytesOf("kept");
        EXPECT_FALSE(vlfs_host::readHostFile(path, &out));
        EXPECT_EQ(out, bytesOf("kept"));
    }
    EXPECT_FALSE(vlfs_host::readHostFile(file, nullptr));
}

TEST_F(HostIoTest, UnreadableFileFails) {
    const fs::path file = dir.put("secret", bytesOf("data"));
    fs::permissions(file, fs::perms::owner_write);
    EXPECT_UNPRIVILEGED([&] {
        Bytes out = bytesOf("kept");
        return childCheck(!vlfs_host::readHostFile(file, &out), "read of a mode 0200 file failed") &&
               childCheck(out == bytesOf("kept"), "vector untouched");
    });
}

// ---- writing ----

TEST_F(HostIoTest, WriteStoresEveryByteAndRoundTrips) {
    const Bytes data = everyByteValue();
    ASSERT_TRUE(save(dir / "f", data));
    EXPECT_EQ(slurp(dir / "f"), data);
    Bytes back;
    ASSERT_TRUE(vlfs_host::readHostFile(dir / "f", &back));
    EXPECT_EQ(back, data);
}

TEST_F(HostIoTest, ShorterWriteLeavesNoTail) {
    dir.put("f", patternBytes(100000));
    ASSERT_TRUE(save(dir / "f", bytesOf("short")));
    EXPECT_EQ(slurp(dir / "f"), bytesOf("short"));
    ASSERT_TRUE(vlfs_platform::writeHostFile((dir / "f").string(), nullptr, 0));
    EXPECT_TRUE(fs::exists(dir / "f"));
    EXPECT_EQ(fs::file_size(dir / "f"), 0u);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"f"});
}

TEST_F(HostIoTest, WritesThatCannotOpenCreateNothing) {
    fs::create_directory(dir / "sub");
    const std::string failing[] = {(dir / "missing/f").string(), (dir / "sub").string(),
                                   (dir / "new/").string(), (dir / "sub").string() + "/",
                                   std::string("x\0y", 3)};
    for (const std::string& path : failing) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(vlfs_platform::writeHostFile(path, "abc", 3));
    }
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"sub"});
    EXPECT_TRUE(fs::is_empty(dir / "sub"));
}

TEST_F(HostIoTest, NewFileGetsTheModeOfAPlainCreate) {
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(0)}) {
        const mode_t old = umask(mask);
        const fs::path file = dir / ("new" + std::to_string(mask));
        const bool saved = save(file, bytesOf("x"));
        umask(old);
        ASSERT_TRUE(saved);
        EXPECT_EQ(modeOf(file) & 07777, 0666 & ~mask) << std::oct << mask;
    }
}

TEST_F(HostIoTest, ReplacedFileKeepsItsModeAndOwner) {
    const fs::path file = dir.put("f", bytesOf("old"));
    ASSERT_EQ(chmod(file.c_str(), 0604), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    }
    ASSERT_TRUE(save(file, bytesOf("new")));
    EXPECT_EQ(slurp(file), bytesOf("new"));
    EXPECT_EQ(modeOf(file) & 07777, 0604u);
    if (root) {
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
}

TEST_F(HostIoTest, LinkIsKeptAndItsTargetReplaced) {
    // l1 -> sub/l2 -> ../f, each link relative to its own directory.
    const fs::path file = dir.put("f", bytesOf("old"));
    fs::create_directory(dir / "sub");
    fs::create_symlink("../f", dir / "sub/l2");
    fs::create_symlink("sub/l2", dir / "l1");
    ASSERT_TRUE(save(dir / "l1", bytesOf("new")));
    EXPECT_TRUE(fs::is_symlink(dir / "l1"));
    EXPECT_TRUE(fs::is_symlink(dir / "sub/l2"));
    EXPECT_EQ(fs::read_symlink(dir / "l1"), "sub/l2");
    EXPECT_EQ(slurp(file), bytesOf("new"));
}

TEST_F(HostIoTest, DanglingLinkCreatesItsTarget) {
    fs::create_directory(dir / "sub");
    fs::create_symlink("sub/target", dir / "link");
    ASSERT_TRUE(save(dir / "link", bytesOf("made")));
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(slurp(dir / "sub/target"), bytesOf("made"));
}

TEST_F(HostIoTest, LinkLoopFails) {
    fs::create_symlink("b", dir / "a");
    fs::create_symlink("a", dir / "b");
    EXPECT_FALSE(save(dir / "a", bytesOf("x")));
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a", "b"}));
}

TEST_F(HostIoTest, DevicesAndPipesAreWrittenInPlace) {
    EXPECT_TRUE(save("/dev/null", patternBytes(10000)));
    EXPECT_TRUE(S_ISCHR(modeOf("/dev/null")));

    const fs::path pipe = dir / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0666), 0);
    const Bytes data = patternBytes(300000);
    std::fflush(nullptr);
    const pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        alarm(20);
        const int fd = open(pipe.c_str(), O_RDONLY);
        Bytes got(data.size() + 1);
        size_t total = 0;
        for (ssize_t n = 1; fd >= 0 && n > 0 && total < got.size(); total += size_t(n)) {
            n = read(fd, got.data() + total, got.size() - total);
            if (n < 0) _exit(1);
        }
        _exit(total == data.size() && std::equal(data.begin(), data.end(), got.begin()) ? 0 : 1);
    }
    EXPECT_TRUE(save(pipe, data));
    // Should the save not have opened the pipe, this lets the reader finish.
    const int release = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (release >= 0) close(release);
    int status = 0;
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader saw other bytes";
    EXPECT_TRUE(S_ISFIFO(modeOf(pipe)));
}

TEST_F(HostIoTest, FullDeviceFails) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "this host has no /dev/full";
    EXPECT_FALSE(save("/dev/full", bytesOf("x")));
    EXPECT_FALSE(save("/dev/full", patternBytes(1 << 20)));
}

// A save that fails part-way (here: a file size limit) leaves the target as
// it was and no temporary file behind, whether or not the target existed.
TEST_F(HostIoTest, FailedSaveLeavesTheTargetAlone) {
    const fs::path file = dir.put("f", bytesOf("the last good image"));
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(20);
        const rlimit limit{4096, 4096};
        signal(SIGXFSZ, SIG_IGN);
        const bool ok = setrlimit(RLIMIT_FSIZE, &limit) == 0 && !save(file, patternBytes(100000)) &&
                        !save(dir / "new", patternBytes(100000));
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save past the size limit succeeded";
    EXPECT_EQ(slurp(file), bytesOf("the last good image"));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"f"});
}

// Temporary files left by a killed save are removed by the next successful
// save of the same target; one that a running save holds, and those of other
// targets, stay.
TEST_F(HostIoTest, SuccessfulSaveRemovesStaleTemporaries) {
    const std::string stale = ".img.vlfs-tmp-AbCdEf012345";
    const std::string held = ".img.vlfs-tmp-HeldHeld0000";
    const std::string others[] = {".other.vlfs-tmp-AbCdEf012345", ".img.vlfs-tmp-short",
                                  "img.vlfs-tmp-AbCdEf012345"};
    dir.put(stale, bytesOf("partial"));
    dir.put(held, bytesOf("in progress"));
    for (const std::string& name : others) dir.put(name, bytesOf("unrelated"));
    const int holder = open((dir / held).c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);

    ASSERT_TRUE(save(dir / "img", bytesOf("image")));
    close(holder);
    EXPECT_FALSE(fs::exists(dir / stale));
    EXPECT_TRUE(fs::exists(dir / held));
    for (const std::string& name : others) EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_EQ(slurp(dir / "img"), bytesOf("image"));
}

TEST_F(HostIoTest, PermissionsOfTargetAndDirectoryAreRespected) {
    // Without write permission on its directory, or in a sticky directory
    // where it belongs to someone else, a writable file is written in place;
    // a read-only file is not replaced behind its mode's back.
    fs::create_directory(dir / "locked");
    fs::create_directory(dir / "sticky");
    const fs::path shared = dir.put("sticky/shared", bytesOf("old contents"));
    ASSERT_EQ(chmod((dir / "sticky").c_str(), 01777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0666), 0);
    const fs::path writable = dir.put("locked/writable", bytesOf("old contents"));
    const fs::path readOnly = dir.put("open/read-only", bytesOf("protected"));
    ASSERT_EQ(chmod(writable.c_str(), 0666), 0);
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    ASSERT_EQ(chmod((dir / "locked").c_str(), 0555), 0);
    ASSERT_EQ(chmod((dir / "open").c_str(), 0777), 0);
    EXPECT_UNPRIVILEGED([&] {
        return childCheck(save(writable, bytesOf("new")), "save in place") &&
               childCheck(save(shared, bytesOf("shared")), "save in a sticky directory") &&
               childCheck(slurp(shared) == bytesOf("shared"), "sticky contents") &&
               childCheck(slurp(writable) == bytesOf("new"), "in-place contents") &&
               childCheck(!save(dir / "locked/new", bytesOf("x")), "no new file in a locked directory") &&
               childCheck(!save(readOnly, bytesOf("x")), "read-only file refused") &&
               childCheck(slurp(readOnly) == bytesOf("protected"), "read-only file unchanged");
    });
    EXPECT_EQ(namesIn(dir / "locked"), std::vector<std::string>{"writable"});
    EXPECT_EQ(namesIn(dir / "open"), std::vector<std::string>{"read-only"});
    EXPECT_EQ(namesIn(dir / "sticky"), std::vector<std::string>{"shared"});
    struct stat st;
    ASSERT_EQ(stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
}

}  // namespace
