// Faults of the host's file system met by the host tooling and by export: an
// image file that shrinks while it is read, a file replaced by a directory
// between the walk and the read, a full device, directories that cannot be
// read or written. Each gives its documented result: false, or an exception
// for a walk that cannot go on; never a crash, and never a partial image
// reported as a success.
//
// The races are made deterministic through the library's system call table:
// a test arms a one-shot action that runs right after the next measurement
// of a regular file (its fstat once opened), that is between the measurement
// and the read.
#include <sched.h>
#include <sys/mount.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/host_read.h"
#include "host_scratch.h"
#include "platform/save.h"
#include "platform/syscalls.h"
#include "syscall_faults.h"
#include "vlfs.h"

namespace {

std::function<void(int fd)> gAfterMeasure;

int fstatThenAct(int fd, struct stat* status) {
    const int result = fstat(fd, status);
    if (result == 0 && S_ISREG(status->st_mode) && gAfterMeasure) {
        const std::function<void(int)> action = std::move(gAfterMeasure);
        gAfterMeasure = nullptr;
        action(fd);
    }
    return result;
}

using Paths = std::vector<std::string>;

Bytes mountedImage() { return Bytes(vlfs_image_data(), vlfs_image_data() + vlfs_image_size()); }

class IoFault : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(vlfs_mount_image(earlier.data(), earlier.size()));
        ASSERT_TRUE(vlfs_register_virtual_file("v", "virtual", 7));
        vlfs_platform::sys.fstat = fstatThenAct;
    }
    void TearDown() override {
        vlfs_platform::sys = vlfs_platform::realSyscalls();
        gAfterMeasure = nullptr;
        vlfs_unmount();
    }
    // The earlier mount, its virtual file included, is still in place.
    static void expectEarlierMount() {
        EXPECT_EQ(mountedImage(), earlier);
        EXPECT_EQ(gState->files.size(), 1u);
        EXPECT_NE(gState->virtualFiles.find("v"), nullptr);
    }
    static const Bytes earlier;
    ScratchDir dir;
};

const Bytes IoFault::earlier = buildImage({hostFile("earlier", bytesOf("e"))});

// An image of several clusters, so that it can be cut in many places.
const Bytes& bigImage() {
    static const Bytes image =
        buildImage({hostFile("baremetal/kernel", patternBytes(20000)),
                    hostFile("data/level", patternBytes(9000, 3)), hostFile("empty", {})});
    return image;
}

TEST_F(IoFault, ImageThatShrinksWhileReadIsNotMounted) {
    const Bytes& image = bigImage();
    for (const uint64_t kept :
         {uint64_t(0), uint64_t(1), uint64_t(image.size() / 2), uint64_t(image.size() - 1)}) {
        SCOPED_TRACE(std::to_string(kept) + " bytes left");
        const fs::path file = dir.put("image.vlfs", image);
        gAfterMeasure = [&](int) { fs::resize_file(file, kept); };
        EXPECT_FALSE(vlfs::load_image_from_path(file.string()));
        EXPECT_FALSE(gAfterMeasure) << "the fault was not injected";
        expectEarlierMount();

        // readHostFile itself fails and leaves the vector as it was: no
        // zeros in place of the missing bytes.
        dir.put("image.vlfs", image);
        gAfterMeasure = [&](int) { fs::resize_file(file, kept); };
        Bytes out = bytesOf("kept");
        EXPECT_FALSE(vlfs_host::readHostFile(file, &out));
        EXPECT_EQ(out, bytesOf("kept"));
    }
    // Written to while it is read, same length: refused as well.
    const fs::path file = dir.put("image.vlfs", image);
    gAfterMeasure = [&](int) {
        std::fstream(file, std::ios::in | std::ios::out) << "changed";
        const timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 100, 0}};
        utimensat(AT_FDCWD, file.c_str(), later, 0);
    };
    EXPECT_FALSE(vlfs::load_image_from_path(file.string()));
    EXPECT_FALSE(gAfterMeasure) << "the fault was not injected";
    expectEarlierMount();

    // The same file, left alone, mounts.
    EXPECT_TRUE(vlfs::load_image_from_path(dir.put("image.vlfs", image).string()));
    EXPECT_EQ(mountedImage(), image);
}

TEST_F(IoFault, FileThatShrinksWhileImagedStopsTheDirectoryImage) {
    const fs::path file = dir.put("tree/only", patternBytes(10000));
    Bytes image = bytesOf("kept");
    Paths paths = {"kept"};
    gAfterMeasure = [&](int) { fs::resize_file(file, 4000); };
    EXPECT_FALSE(vlfs::build_image_from_directory((dir / "tree").string(), &image, &paths));
    EXPECT_FALSE(gAfterMeasure) << "the fault was not injected";
    EXPECT_EQ(image, bytesOf("kept"));
    EXPECT_EQ(paths, Paths{"kept"});
}

// Tells the two files of a listed directory apart, whatever their order.
ino_t inodeOf(const fs::path& file) {
    struct stat st;
    return stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Two files are listed; while the first of them is read, the other becomes
// a directory. The walk still holds the listing that says "regular file", so
// it reads a directory, which fails: the image is not made.
TEST_F(IoFault, FileReplacedByADirectoryBetweenWalkAndRead) {
    const fs::path a = dir.put("tree/a", bytesOf("first"));
    const fs::path b = dir.put("tree/b", bytesOf("second"));
    const ino_t inodeA = inodeOf(a);
    fs::path replaced;
    gAfterMeasure = [&](int fd) {
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        replaced = st.st_ino == inodeA ? b : a;
        fs::remove(replaced);
        fs::create_directory(replaced);
    };
    Bytes image = bytesOf("kept");
    Paths paths = {"kept"};
    EXPECT_FALSE(vlfs::build_image_from_directory((dir / "tree").string(), &image, &paths));
    ASSERT_FALSE(replaced.empty()) << "the fault was not injected";
    EXPECT_TRUE(fs::is_directory(replaced));
    EXPECT_EQ(image, bytesOf("kept"));
    EXPECT_EQ(paths, Paths{"kept"});
}

TEST_F(IoFault, FullDeviceRefusesExportsAndImageFiles) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "this host has no /dev/full";
    dir.put("tree/f", patternBytes(5000));
    EXPECT_FALSE(vlfs_export_image("/dev/full"));
    EXPECT_FALSE(vlfs::write_image_to_path((dir / "tree").string(), "/dev/full"));
    expectEarlierMount();
}

// Runs `check` in a forked child with a mount namespace of its own in which
// a 16 KiB tmpfs is mounted at `at`; reports whether it passed, or skips when
// the host will not give the child such a mount.
ChildResult runWithSmallFileSystem(const fs::path& at, const std::function<bool()>& check) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return ChildResult::kCrashed;
    if (pid == 0) {
        alarm(20);
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", at.c_str(), "tmpfs", 0, "size=16k") != 0)
            _exit(3);
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return ChildResult::kCrashed;
    const int code = WEXITSTATUS(status);
    return code == 0   ? ChildResult::kPassed
           : code == 1 ? ChildResult::kFailed
                       : ChildResult::kNoPrivilegeDrop;
}

// A file system that fills up during a save: the save fails, the earlier
// file stays whole, and no temporary file is left.
TEST_F(IoFault, FullFileSystemKeepsTheEarlierFile) {
    const fs::path small = dir / "small";
    fs::create_directory(small);
    for (const auto& f : {hostFile("baremetal/kernel", patternBytes(20000)), hostFile("empty", {})})
        dir.put("tree/" + f.path, f.data);
    const ChildResult result = runWithSmallFileSystem(small, [&] {
        const bool saved = vlfs_export_image((small / "img").c_str());
        const bool big = vlfs_mount_image(bigImage().data(), bigImage().size());
        return childCheck(saved && big, "first export and second mount") &&
               childCheck(!vlfs_export_image((small / "img").c_str()),
                          "export to a full file system fails") &&
               childCheck(slurp(small / "img") == earlier, "the earlier export is whole") &&
               childCheck(!vlfs::write_image_to_path((dir / "tree").string(), (small / "dir.img").string()),
                          "image file to a full file system fails") &&
               childCheck(namesIn(small) == Paths{"img"}, "no other file left behind");
    });
    if (result == ChildResult::kNoPrivilegeDrop) GTEST_SKIP() << "no private tmpfs mount for a child here";
    EXPECT_EQ(result, ChildResult::kPassed);
}

// As a user who may not read or write them: a directory that cannot be
// walked makes the image file call throw and write nothing, an image file
// that cannot be read is not mounted, and an export into a directory that
// cannot be written creates nothing.
TEST_F(IoFault, DirectoriesAndFilesThatCannotBeReadOrWritten) {
    dir.put("tree/a", bytesOf("a"));
    fs::create_directories(dir / "tree/locked/inner");
    fs::permissions(dir / "tree/locked", fs::perms::none);
    fs::permissions(dir.put("secret.vlfs", bigImage()), fs::perms::owner_write);
    fs::create_directory(dir / "readonly");
    fs::permissions(dir / "readonly", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
    const fs::path out = dir / "out.vlfs";
    EXPECT_UNPRIVILEGED([&] {
        bool threw = false;
        try {
            vlfs::write_image_to_path((dir / "tree").string(), out.string());
        } catch (const fs::filesystem_error& e) {
            threw = e.code() == std::errc::permission_denied;
        }
        return childCheck(threw, "walking a locked directory throws") &&
               childCheck(!fs::exists(out), "no image file written") &&
               childCheck(!vlfs::load_image_from_path((dir / "secret.vlfs").string()), "unreadable image") &&
               childCheck(mountedImage() == earlier, "earlier mount kept") &&
               childCheck(!vlfs_export_image((dir / "readonly/img").c_str()),
                          "export into a read-only directory") &&
               childCheck(namesIn(dir / "readonly").empty(), "nothing created there");
    });
}

// Another user's file is written in place; on a file system too full for the
// new bytes the room cannot be reserved, and the earlier bytes stay whole
// instead of being cut off.
TEST_F(IoFault, FullFileSystemKeepsAFileWrittenInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own a file for another user";
    const fs::path small = dir / "small";
    fs::create_directory(small);
    const Bytes old = patternBytes(6000, 5), wide = patternBytes(30000, 6);
    const ChildResult result = runWithSmallFileSystem(small, [&] {
        const fs::path file = small / "theirs";
        return childCheck(vlfs_platform::writeHostFile(file.string(), old.data(), old.size()),
                          "first save") &&
               childCheck(chown(file.c_str(), 65534, 65534) == 0, "given away") &&
               childCheck(!vlfs_platform::writeHostFile(file.string(), wide.data(), wide.size()),
                          "a save that does not fit fails") &&
               childCheck(slurp(file) == old, "the earlier bytes are whole");
    });
    if (result == ChildResult::kNoPrivilegeDrop) GTEST_SKIP() << "no private tmpfs mount for a child here";
    EXPECT_EQ(result, ChildResult::kPassed);
}

// A target that is a bind mount cannot be renamed over (EBUSY); it is
// written in place instead, and the file mounted there receives the bytes.
TEST_F(IoFault, BindMountedTargetIsWrittenInPlace) {
    const fs::path source = dir.put("source", bytesOf("mounted file"));
    const fs::path target = dir.put("target", bytesOf("covered"));
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(20);
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            _exit(3);
        _exit(vlfs_export_image(target.c_str()) && slurp(target) == earlier ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "no private bind mount for a child here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the export through the bind mount failed";
    EXPECT_EQ(slurp(source), earlier);
    EXPECT_EQ(slurp(target), bytesOf("covered"));
}

// Every system call of imaging a directory made to fail in turn, for the
// image file and the in-memory image: the call fails (returns false or
// throws the walk's error), the earlier image file stays whole and no other
// file is left beside it, and the in-memory outputs are untouched.
TEST_F(IoFault, EveryFailingCallOfAPackKeepsTheEarlierImage) {
    vlfs_platform::sys = vlfs_platform::realSyscalls();
    dir.put("tree/a", patternBytes(5000));
    dir.put("tree/sub/b", bytesOf("b"));
    dir.put("tree/sub/deeper/c", {});
    fs::create_symlink("../a", dir / "tree/sub/link");
    fs::create_directory(dir / "out");
    const fs::path out = dir / "out/img";
    const Bytes expected = [&] {
        Bytes image;
        EXPECT_TRUE(vlfs::build_image_from_directory((dir / "tree").string(), &image));
        return image;
    }();
    const auto attempt = [](const std::function<bool()>& operation) {
        try {
            return operation();
        } catch (const fs::filesystem_error&) {
            return false;
        }
    };
    const uint64_t saves = syscall_faults::failEachCall(
        [&] { dir.put("out/img", bytesOf("earlier")); },
        [&] {
            return attempt([&] { return vlfs::write_image_to_path((dir / "tree").string(), out.string()); });
        },
        [&](uint64_t k, bool ok) {
            SCOPED_TRACE("call " + std::to_string(k) + " failed");
            EXPECT_EQ(slurp(out), ok ? expected : bytesOf("earlier"));
            EXPECT_EQ(namesIn(dir / "out"), Paths{"img"});
        });
    // Where the kernel cannot copy between the files, through memory.
    vlfs_platform::sys.sendfile = [](int, int, size_t) -> ssize_t {
        errno = ENOSYS;
        return -1;
    };
    const uint64_t throughMemory = syscall_faults::failEachCall(
        [&] { dir.put("out/img", bytesOf("earlier")); },
        [&] {
            return attempt([&] { return vlfs::write_image_to_path((dir / "tree").string(), out.string()); });
        },
        [&](uint64_t k, bool ok) {
            SCOPED_TRACE("call " + std::to_string(k) + " failed, copying through memory");
            EXPECT_EQ(slurp(out), ok ? expected : bytesOf("earlier"));
            EXPECT_EQ(namesIn(dir / "out"), Paths{"img"});
        });
    EXPECT_GT(throughMemory, saves);

    // Another user's image file is written in place, after the image was
    // built in memory: a failure before the room is reserved leaves it
    // whole, one after it leaves the new bytes.
    uint64_t inPlace = 0;
    if (geteuid() == 0) {
        inPlace = syscall_faults::failEachCall(
            [&] {
                dir.put("out/img", bytesOf("earlier"));
                ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
            },
            [&] {
                return attempt(
                    [&] { return vlfs::write_image_to_path((dir / "tree").string(), out.string()); });
            },
            [&](uint64_t k, bool ok) {
                SCOPED_TRACE("call " + std::to_string(k) + " failed, in place");
                const Bytes now = slurp(out);
                EXPECT_TRUE(ok ? now == expected : now == expected || now == bytesOf("earlier"));
                EXPECT_EQ(namesIn(dir / "out"), Paths{"img"});
            });
    }
    Bytes image;
    const uint64_t builds = syscall_faults::failEachCall(
        [&] { image = bytesOf("kept"); },
        [&] {
            return attempt([&] { return vlfs::build_image_from_directory((dir / "tree").string(), &image); });
        },
        [&](uint64_t k, bool ok) {
            SCOPED_TRACE("call " + std::to_string(k) + " failed");
            EXPECT_EQ(image, ok ? expected : bytesOf("kept"));
        });
    std::printf(
        "[ faults   ] failing calls injected: %llu into image files, %llu copying through memory, "
        "%llu in place, %llu into directory images\n",
        (unsigned long long)saves, (unsigned long long)throughMemory, (unsigned long long)inPlace,
        (unsigned long long)builds);
    EXPECT_GT(saves, 30u);
    EXPECT_GT(builds, 20u);
}

}  // namespace
