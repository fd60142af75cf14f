// Whole host files in and out: readHostFile and writeHostFile, including the
// atomic replacement of a saved file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "host/host_read.h"
#include "host_scratch.h"
#include "platform/save.h"
#include "platform/syscalls.h"
#include "syscall_faults.h"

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
    fs::create_symlink("nowhere/f", dir / "dangling");
    const std::string failing[] = {(dir / "missing/f").string(), (dir / "sub").string(),
                                   (dir / "new/").string(),      (dir / "sub").string() + "/",
                                   std::string("x\0y", 3),       (dir / "dangling").string()};
    for (const std::string& path : failing) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(vlfs_platform::writeHostFile(path, "abc", 3));
    }
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"dangling", "sub"}));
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

// Files named like a save's temporaries, locked or not, are not the save's
// to remove: only a temporary the save made itself ever goes.
TEST_F(HostIoTest, SaveLeavesFilesItDidNotMakeAlone) {
    const std::vector<std::string> others = {".img.vlfs-tmp-AbCdEf012345", ".img.vlfs-tmp-HeldHeld0000",
                                             ".other.vlfs-tmp-AbCdEf012345", "img.vlfs-tmp-AbCdEf012345"};
    for (const std::string& name : others) dir.put(name, bytesOf("someone else's"));
    ASSERT_TRUE(save(dir / "img", bytesOf("image")));
    ASSERT_TRUE(save(dir / "img", bytesOf("again")));
    std::vector<std::string> expected = others;
    expected.push_back("img");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(dir.path()), expected);
    EXPECT_EQ(slurp(dir / "img"), bytesOf("again"));
}

// The kernel resolves the target, not the library: a name the kernel opens
// as a file that has no name any more (a descriptor's link in /proc) is
// written as a plain open would write it, and nothing is created under the
// text of the link.
TEST_F(HostIoTest, KernelResolvesTheTarget) {
    const fs::path file = dir.put("f", bytesOf("old"));
    const int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(unlink(file.c_str()), 0);
    EXPECT_TRUE(save("/proc/self/fd/" + std::to_string(fd), bytesOf("through the descriptor")));
    EXPECT_TRUE(namesIn(dir.path()).empty());
    char back[64] = {};
    EXPECT_EQ(pread(fd, back, sizeof back, 0), 22);
    EXPECT_STREQ(back, "through the descriptor");
    close(fd);
}

// In a shared sticky directory, a link that is not the saving user's is
// followed only where the kernel follows it for a plain open: the save
// succeeds exactly when such an open does, and never writes otherwise.
TEST_F(HostIoTest, LinksInStickyDirectoriesFollowTheKernelsPolicy) {
    fs::create_directory(dir / "shared");
    ASSERT_EQ(chmod((dir / "shared").c_str(), 01777), 0);
    const fs::path file = dir.put("mine", bytesOf("old"));
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    fs::create_symlink(file, dir / "shared/link");
    EXPECT_UNPRIVILEGED([&] {
        const int fd = open((dir / "shared/link").c_str(), O_WRONLY);
        const bool allowed = fd >= 0;
        if (fd >= 0) close(fd);
        const bool saved = save(dir / "shared/link", bytesOf("new"));
        return childCheck(saved == allowed, "the save does what a plain open may") &&
               childCheck(slurp(file) == (allowed ? bytesOf("new") : bytesOf("old")), "contents");
    });
}

// Root saving over another user's file writes it in place: the file, its
// owner and its mode stay, as a plain write leaves them, in a sticky
// directory and elsewhere.
TEST_F(HostIoTest, OthersFilesAreWrittenInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own a file for another user";
    fs::create_directory(dir / "sticky");
    ASSERT_EQ(chmod((dir / "sticky").c_str(), 01777), 0);
    for (const char* name : {"sticky/theirs", "theirs"}) {
        SCOPED_TRACE(name);
        const fs::path file = dir.put(name, patternBytes(5000));
        ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(file.c_str(), 0640), 0);
        struct stat before, after;
        ASSERT_EQ(stat(file.c_str(), &before), 0);
        ASSERT_TRUE(save(file, bytesOf("root's content")));
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, 65534u);
        EXPECT_EQ(after.st_gid, 65534u);
        EXPECT_EQ(after.st_mode & 07777, 0640u);
        EXPECT_EQ(slurp(file), bytesOf("root's content"));
        ASSERT_TRUE(vlfs_platform::writeHostFile(file.string(), nullptr, 0));
        EXPECT_EQ(fs::file_size(file), 0u);
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
    EXPECT_EQ(namesIn(dir / "sticky"), std::vector<std::string>{"theirs"});

    // The kernel is asked once more, as a plain open with O_CREAT; should
    // the name lead elsewhere by then, nothing is written.
    const fs::path file = dir / "theirs";
    static std::string decoy;
    decoy = dir.put("decoy", bytesOf("decoy")).string();
    vlfs_platform::sys.open = [](const char* path, int flags, mode_t mode) {
        return open((flags & O_CREAT) ? decoy.c_str() : path, flags, mode);
    };
    errno = 0;
    const bool saved = save(file, bytesOf("moved meanwhile"));
    const int error = errno;
    vlfs_platform::sys = vlfs_platform::realSyscalls();
    EXPECT_FALSE(saved);
    EXPECT_EQ(error, EAGAIN);
    EXPECT_TRUE(slurp(file).empty()) << "the earlier (empty) content changed";
    EXPECT_EQ(slurp(decoy), bytesOf("decoy"));
}

// Never wider than the file it becomes: the temporary is created with the
// replaced file's bits (a new file's with 0666 less the umask), and the
// set-user-ID and set-group-ID bits of a replaced file do not pass to the
// new content.
TEST_F(HostIoTest, TemporaryIsNeverWiderThanTheFile) {
    static mode_t widest;
    widest = 0;
    const auto recordingWrite = [](int fd, const void* buffer, size_t length) -> ssize_t {
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) widest |= st.st_mode & 07777;
        return write(fd, buffer, length);
    };
    vlfs_platform::sys.write = recordingWrite;
    const fs::path secret = dir.put("secret", bytesOf("old"));
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    const bool savedSecret = save(secret, patternBytes(10000));
    const mode_t secretWidest = widest;
    const fs::path program = dir.put("program", bytesOf("old"));
    ASSERT_EQ(chmod(program.c_str(), 06755), 0);
    const bool savedProgram = save(program, bytesOf("new"));
    widest = 0;
    const mode_t old = umask(077);
    const bool savedNew = save(dir / "new", bytesOf("new"));
    umask(old);
    vlfs_platform::sys = vlfs_platform::realSyscalls();
    ASSERT_TRUE(savedSecret && savedProgram && savedNew);
    EXPECT_EQ(secretWidest, 0600u);
    EXPECT_EQ(widest, 0600u);
    EXPECT_EQ(modeOf(secret) & 07777, 0600u);
    EXPECT_EQ(modeOf(program) & 07777, 0755u);
}

// A successful save leaves errno as it found it, whichever path it took.
TEST_F(HostIoTest, SuccessfulSaveKeepsErrno) {
    dir.put("existing", bytesOf("old"));
    fs::create_symlink("made", dir / "dangling");
    for (const char* name : {"new", "existing", "dangling"}) {
        SCOPED_TRACE(name);
        errno = EDOM;
        ASSERT_TRUE(save(dir / name, bytesOf("x")));
        EXPECT_EQ(errno, EDOM);
    }
    errno = 0;
    EXPECT_FALSE(save(dir / "missing/f", bytesOf("x")));
    EXPECT_EQ(errno, ENOENT);
}

// Threads saving at the same time, to targets side by side, never meet on a
// temporary.
TEST_F(HostIoTest, ConcurrentSavesDoNotCollide) {
    std::vector<std::thread> savers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        savers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                if (!save(dir / ("img" + std::to_string(t)), patternBytes(1000 + size_t(i), uint8_t(t))))
                    ++failures;
            }
        });
    }
    for (std::thread& t : savers) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"img0", "img1", "img2", "img3"}));
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(slurp(dir / ("img" + std::to_string(t))), patternBytes(1049, uint8_t(t)));
}

// Where the host cannot make an anonymous temporary, a named one is used
// and removed again when the save fails; a rename refused as over a bind
// mount or across file systems falls back to writing the same file in place.
TEST_F(HostIoTest, FallbacksOfTheSave) {
    static int anonymousRefused, renamesRefused;
    anonymousRefused = renamesRefused = 0;
    vlfs_platform::sys.openat = [](int dirFd, const char* path, int flags, mode_t mode) {
        if ((flags & O_TMPFILE) == O_TMPFILE) {
            ++anonymousRefused;
            errno = EOPNOTSUPP;
            return -1;
        }
        return openat(dirFd, path, flags, mode);
    };
    const fs::path file = dir.put("f", bytesOf("old"));
    EXPECT_TRUE(save(file, bytesOf("named temporary")));
    EXPECT_TRUE(save(dir / "new", bytesOf("new")));
    vlfs_platform::sys.fsync = [](int) {
        errno = EIO;
        return -1;
    };
    EXPECT_FALSE(save(file, bytesOf("lost")));
    vlfs_platform::sys = vlfs_platform::realSyscalls();
    EXPECT_EQ(anonymousRefused, 3);
    EXPECT_EQ(slurp(file), bytesOf("named temporary"));
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"f", "new"}));

    // A bind mount, another file system, and a refusal by a security module.
    for (const int error : {EBUSY, EXDEV, EPERM, EACCES}) {
        static int refusal;
        refusal = error;
        vlfs_platform::sys.renameat = [](int, const char*, int, const char*) {
            ++renamesRefused;
            errno = refusal;
            return -1;
        };
        struct stat before, after;
        ASSERT_EQ(stat(file.c_str(), &before), 0);
        const Bytes content = bytesOf(std::string("refused: ") + std::strerror(error));
        const bool saved = save(file, content);
        vlfs_platform::sys = vlfs_platform::realSyscalls();
        EXPECT_TRUE(saved);
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(slurp(file), content);
        EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"f", "new"}));
    }
    EXPECT_EQ(renamesRefused, 4);

    // Where the file system cannot reserve room past the end, the room is
    // reserved by posix_fallocate.
    static int reservations;
    reservations = 0;
    vlfs_platform::sys.renameat = [](int, const char*, int, const char*) {
        errno = EBUSY;
        return -1;
    };
    vlfs_platform::sys.fallocate = [](int, off_t, off_t) {
        errno = EOPNOTSUPP;
        return -1;
    };
    vlfs_platform::sys.posixFallocate = [](int fd, off_t offset, off_t length) {
        ++reservations;
        return vlfs_platform::realSyscalls().posixFallocate(fd, offset, length);
    };
    EXPECT_TRUE(save(file, bytesOf("reserved")));
    // When that finds no room either, nothing is overwritten.
    vlfs_platform::sys.posixFallocate = [](int, off_t, off_t) {
        ++reservations;
        errno = ENOSPC;
        return -1;
    };
    EXPECT_FALSE(save(file, bytesOf("no room for this")));
    vlfs_platform::sys = vlfs_platform::realSyscalls();
    EXPECT_EQ(reservations, 2);
    EXPECT_EQ(slurp(file), bytesOf("reserved"));

    // A group the user may not give keeps the user's default group.
    vlfs_platform::sys.fchown = [](int, uid_t, gid_t) {
        errno = EPERM;
        return -1;
    };
    EXPECT_TRUE(save(file, bytesOf("own group")));
    vlfs_platform::sys = vlfs_platform::realSyscalls();
    EXPECT_EQ(slurp(file), bytesOf("own group"));

    // A write that moves nothing and reports nothing fails instead of being
    // made again for ever.
    vlfs_platform::sys.write = [](int, const void*, size_t) { return ssize_t(0); };
    EXPECT_FALSE(save(file, bytesOf("never")));
    vlfs_platform::sys = vlfs_platform::realSyscalls();
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"f", "new"}));
}

// Every system call of a save made to fail in turn: the save reports it, the
// target keeps its earlier bytes (or, when the save succeeds, holds the new
// ones), and no other file is left. Replacing, creating, and in place, where
// a failure after the room was reserved and the bytes written (the length
// set, the sync) leaves the new bytes.
TEST_F(HostIoTest, EveryFailingCallOfASaveKeepsTheTarget) {
    const Bytes earlier = bytesOf("earlier"), later = patternBytes(9000);
    struct Case {
        const char* name;
        bool exists;
        bool inPlace;  // another user's file, written in place (needs root)
        bool named;    // the host makes no anonymous files
        bool link;     // saved through a link to a missing file
    } cases[] = {{"replace", true, false, false, false},
                 {"create", false, false, false, false},
                 {"create through a link to nothing", false, false, false, true},
                 {"in place", true, true, false, false},
                 {"replace through a named temporary", true, false, true, false},
                 {"create through a named temporary", false, false, true, false}};
    uint64_t total = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.inPlace && geteuid() != 0) continue;
        const fs::path file = dir / "target";
        if (c.named) {
            vlfs_platform::sys.openat = [](int dirFd, const char* path, int flags, mode_t mode) {
                if ((flags & O_TMPFILE) == O_TMPFILE) {
                    errno = EOPNOTSUPP;
                    return -1;
                }
                return openat(dirFd, path, flags, mode);
            };
        }
        const fs::path link = dir / "link";
        total += syscall_faults::failEachCall(
            [&] {
                fs::remove(file);
                fs::remove(link);
                if (c.link) fs::create_symlink("target", link);
                if (!c.exists) return;
                dir.put("target", earlier);
                if (c.inPlace) {
                    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
                }
            },
            [&] { return save(c.link ? link : file, later); },
            [&](uint64_t k, bool ok) {
                SCOPED_TRACE("call " + std::to_string(k) + " failed");
                std::vector<std::string> names;
                if (c.link) names.push_back("link");
                if (c.exists || ok) names.push_back("target");
                if (ok) {
                    EXPECT_EQ(slurp(file), later);
                } else if (c.inPlace) {
                    // Once overwriting has begun, the new bytes are all that
                    // can be there.
                    EXPECT_TRUE(slurp(file) == earlier || slurp(file) == later);
                } else if (c.exists) {
                    EXPECT_EQ(slurp(file), earlier);
                } else if (c.link && fs::exists(file)) {
                    // The plain open through the link made the file.
                    EXPECT_EQ(fs::file_size(file), 0u);
                    names.push_back("target");
                } else {
                    EXPECT_FALSE(fs::exists(file));
                }
                EXPECT_EQ(namesIn(dir.path()), names);
            });
        vlfs_platform::sys = vlfs_platform::realSyscalls();
    }
    std::printf("[ faults   ] %llu failing calls injected into saves\n", (unsigned long long)total);
    EXPECT_GT(total, 20u);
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

// A temporary the host will not make anonymously (each way a kernel says
// so) is named; names already taken are passed over for fresh ones; where
// no temporary may be made at all, an existing file is written in place
// and a new one cannot be saved.
TEST_F(HostIoTest, TemporariesTheHostRefuses) {
    static int refusal, taken;
    const fs::path file = dir.put("f", bytesOf("old"));
    for (const int error : {EOPNOTSUPP, EISDIR, EINVAL}) {
        SCOPED_TRACE(std::strerror(error));
        refusal = error;
        taken = 0;
        // The anonymous file is refused, and the first named one and the
        // first name for a link are taken already.
        vlfs_platform::sys.openat = [](int dirFd, const char* path, int flags, mode_t mode) {
            if ((flags & O_TMPFILE) == O_TMPFILE) {
                errno = refusal;
                return -1;
            }
            if ((flags & O_EXCL) && taken++ == 0) {
                errno = EEXIST;
                return -1;
            }
            return openat(dirFd, path, flags, mode);
        };
        struct stat before, after;
        ASSERT_EQ(stat(file.c_str(), &before), 0);
        const bool saved = save(file, bytesOf(std::strerror(error)));
        vlfs_platform::sys = vlfs_platform::realSyscalls();
        EXPECT_TRUE(saved);
        EXPECT_EQ(taken, 2);
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << "not replaced";
        EXPECT_EQ(slurp(file), bytesOf(std::strerror(error)));
    }
    taken = 0;
    vlfs_platform::sys.linkat = [](int fromDir, const char* from, int toDir, const char* to, int flags) {
        if (taken++ == 0) {
            errno = EEXIST;
            return -1;
        }
        return linkat(fromDir, from, toDir, to, flags);
    };
    EXPECT_TRUE(save(file, bytesOf("second name")));
    vlfs_platform::sys = vlfs_platform::realSyscalls();
    EXPECT_EQ(taken, 2);
    EXPECT_EQ(slurp(file), bytesOf("second name"));

    // When every name tried is taken, the save gives up; a named temporary
    // too.
    vlfs_platform::sys.openat = [](int dirFd, const char* path, int flags, mode_t mode) {
        if ((flags & O_TMPFILE) == O_TMPFILE || (flags & O_EXCL)) {
            errno = (flags & O_EXCL) ? EEXIST : EOPNOTSUPP;
            return -1;
        }
        return openat(dirFd, path, flags, mode);
    };
    EXPECT_FALSE(save(file, bytesOf("no name left")));
    vlfs_platform::sys = vlfs_platform::realSyscalls();
    vlfs_platform::sys.linkat = [](int, const char*, int, const char*, int) {
        errno = EEXIST;
        return -1;
    };
    errno = 0;
    EXPECT_FALSE(save(file, bytesOf("no name left")));
    EXPECT_EQ(errno, EEXIST);
    vlfs_platform::sys = vlfs_platform::realSyscalls();
    EXPECT_EQ(slurp(file), bytesOf("second name"));

    for (const int error : {EACCES, EPERM}) {
        SCOPED_TRACE(std::strerror(error));
        refusal = error;
        vlfs_platform::sys.openat = [](int dirFd, const char* path, int flags, mode_t mode) {
            if ((flags & O_TMPFILE) == O_TMPFILE || (flags & O_CREAT)) {
                errno = refusal;
                return -1;
            }
            return openat(dirFd, path, flags, mode);
        };
        struct stat before, after;
        ASSERT_EQ(stat(file.c_str(), &before), 0);
        const bool saved = save(file, bytesOf("in place"));
        errno = 0;
        const bool created = save(dir / "new", bytesOf("x"));
        const int createError = errno;
        vlfs_platform::sys = vlfs_platform::realSyscalls();
        EXPECT_TRUE(saved);
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(slurp(file), bytesOf("in place"));
        EXPECT_FALSE(created);
        EXPECT_EQ(createError, error);
    }
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"f"});
}

// The file replaced is the one the open reached, found from the open file
// itself: where the host cannot say where that is (no /proc) the path is
// resolved once more, and where the name found holds some other file, the
// opened file is written in place and the other left alone.
TEST_F(HostIoTest, OnlyTheOpenedFileIsReplaced) {
    const fs::path file = dir.put("f", bytesOf("old"));
    vlfs_platform::sys.readlink = [](const char*, char*, size_t) -> ssize_t {
        errno = ENOENT;
        return -1;
    };
    struct stat before, after;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    const bool resolvedAgain = save(file, bytesOf("resolved again"));
    vlfs_platform::sys = vlfs_platform::realSyscalls();
    ASSERT_TRUE(resolvedAgain);
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "not replaced";
    EXPECT_EQ(slurp(file), bytesOf("resolved again"));

    // Another file in the same directory, and one on another file system.
    const ScratchDir memory(fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : dir.path());
    static std::string elsewhere;
    for (const fs::path& other : {dir / "other", memory / "other"}) {
        SCOPED_TRACE(other);
        std::ofstream(other) << "other";
        elsewhere = other.string();
        vlfs_platform::sys.readlink = [](const char*, char* buffer, size_t size) -> ssize_t {
            const size_t n = std::min(size, elsewhere.size());
            std::memcpy(buffer, elsewhere.data(), n);
            return ssize_t(n);
        };
        ASSERT_EQ(stat(file.c_str(), &before), 0);
        const bool saved = save(file, bytesOf("in place"));
        vlfs_platform::sys = vlfs_platform::realSyscalls();
        EXPECT_TRUE(saved);
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(slurp(file), bytesOf("in place"));
        EXPECT_EQ(slurp(other), bytesOf("other"));
    }
}

// A temporary given up after it got a name is removed only while that name
// still holds it: a file another process put there, or a name it removed,
// is left as it is.
TEST_F(HostIoTest, GivenUpTemporaryIsRemovedOnlyWhileItIsStillThere) {
    const fs::path file = dir.put("f", bytesOf("old"));
    static std::string directory;
    static bool replace;
    directory = dir.path().string();
    for (const bool replaced : {true, false}) {
        SCOPED_TRACE(replaced ? "replaced by another file" : "removed");
        replace = replaced;
        // The rename is refused as over a bind mount, after someone else
        // replaced or removed the temporary.
        vlfs_platform::sys.renameat = [](int, const char* from, int, const char*) {
            const std::string temp = directory + "/" + from;
            if (replace) {
                std::ofstream(directory + "/other") << "someone else's";
                rename((directory + "/other").c_str(), temp.c_str());
            } else {
                unlink(temp.c_str());
            }
            errno = EBUSY;
            return -1;
        };
        const bool saved = save(file, bytesOf(replaced ? "in place one" : "in place two"));
        vlfs_platform::sys = vlfs_platform::realSyscalls();
        EXPECT_TRUE(saved);
        EXPECT_EQ(slurp(file), bytesOf(replaced ? "in place one" : "in place two"));
        const std::vector<std::string> names = namesIn(dir.path());
        ASSERT_EQ(names.size(), replaced ? 2u : 1u);
        if (replaced) {
            EXPECT_EQ(slurp(dir / names[0]), bytesOf("someone else's"));
            fs::remove(dir / names[0]);
        }
    }
}

}  // namespace
