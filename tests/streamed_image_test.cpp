// Image files streamed from the host files: the bytes are those of the
// in-memory builder whatever the tree, files that change between the walk and
// the copy give the documented results, and a target written in place is
// read before it is truncated.
#include "host/streamed_image.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host_scratch.h"
#include "platform/syscalls.h"

namespace {

class StreamedImageTest : public ::testing::Test {
protected:
    // The in-memory builder's image of `tree`.
    static Bytes builtInMemory(const fs::path& tree) {
        Bytes image;
        EXPECT_TRUE(vlfs::build_image_from_directory(tree.string(), &image));
        return image;
    }

    // Streams `image` into a new file and returns writeTo's result; `*out`
    // receives what the file holds.
    bool streamInto(vlfs_host::StreamedImage& image, Bytes* out) {
        const fs::path file = dir / ("streamed-" + std::to_string(++streams_));
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        const bool ok = image.writeTo(fd);
        lastError_ = errno;
        close(fd);
        *out = slurp(file);
        return ok;
    }

    ScratchDir dir;

    int lastError_ = 0;  // errno right after the last writeTo

private:
    int streams_ = 0;
};

// Sizes around the cluster boundaries, empty files, a bootstrap file, a link
// inside the tree, and enough files that two copiers share the work.
struct TreeCase {
    const char* name;
    int files;
};

TEST_F(StreamedImageTest, WritesTheBytesOfTheInMemoryBuilder) {
    for (const TreeCase& c : {TreeCase{"one copier", 12}, TreeCase{"two copiers", 300}}) {
        SCOPED_TRACE(c.name);
        const fs::path tree = dir / c.name;
        const size_t sizes[] = {0, 1, 4095, 4096, 4097, 8192, 12289, 700};
        for (int i = 0; i < c.files; ++i) {
            const std::string path = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
            dir.put(std::string(c.name) + "/" + path, patternBytes(sizes[i % 8] + size_t(i / 8), uint8_t(i)));
        }
        dir.put(std::string(c.name) + "/baremetal/boot", patternBytes(5000, 9));
        dir.put(std::string(c.name) + "/big", patternBytes(3 * 1024 * 1024 + 5, 4));
        fs::create_symlink("../d1/f1", tree / "d0/link");

        ASSERT_TRUE(vlfs::write_image_to_path(tree.string(), (dir / "out.img").string()));
        const Bytes streamed = slurp(dir / "out.img");
        EXPECT_EQ(streamed, builtInMemory(tree));
        EXPECT_EQ(filesOf(streamed).size(), size_t(c.files) + 2);
    }
}

// The identity of the host file at `file` as the walk would take it.
vlfs_host::FileIdentity measured(const fs::path& file) {
    struct stat st;
    EXPECT_EQ(stat(file.c_str(), &st), 0) << file;
    return vlfs_host::identityOf(st);
}

// A file measured by the walk is copied later: it is stored only when it is
// still that version, whole; anything else fails the image, and nothing
// waits on a pipe put in a file's place.
TEST_F(StreamedImageTest, FilesThatChangeAfterTheWalk) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> change;
        int error;  // 0: stored
    } cases[] = {
        {"unchanged", [](const fs::path&) {}, 0},
        {"shrank", [](const fs::path& f) { fs::resize_file(f, 3); }, EAGAIN},
        {"grew", [](const fs::path& f) { std::ofstream(f, std::ios::app) << "more"; }, EAGAIN},
        {"emptied", [](const fs::path& f) { fs::resize_file(f, 0); }, EAGAIN},
        {"replaced by a file of the same size",
         [](const fs::path& f) {
             const fs::path other = f.string() + ".new";
             std::ofstream(other) << "abcdefghij";
             fs::rename(other, f);
         },
         EAGAIN},
        {"written in place",
         [](const fs::path& f) {
             std::fstream(f, std::ios::in | std::ios::out) << "X";
             const timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 100, 0}};
             utimensat(AT_FDCWD, f.c_str(), later, 0);
         },
         EAGAIN},
        {"became a directory",
         [](const fs::path& f) {
             fs::remove(f);
             fs::create_directory(f);
         },
         EISDIR},
        {"became a pipe",
         [](const fs::path& f) {
             fs::remove(f);
             mkfifo(f.c_str(), 0600);
         },
         EAGAIN},
        {"vanished", [](const fs::path& f) { fs::remove(f); }, ENOENT},
    };
    const fs::path other = dir.put("other", bytesOf("0123456789"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Alone, and among enough files for two copiers.
        for (const int others : {0, 100}) {
            const fs::path file = dir / "file";
            fs::remove(file);
            dir.put("file", bytesOf("0123456789"));
            std::vector<vlfs_host::StreamedFile> files;
            std::vector<vlfs::HostFile> expected;
            for (int i = 0; i < others; ++i) {
                files.push_back({other.string(), "other" + std::to_string(i), measured(other)});
                expected.push_back(hostFile("other" + std::to_string(i), bytesOf("0123456789")));
            }
            files.push_back({file.string(), "file", measured(file)});
            expected.push_back(hostFile("file", bytesOf("0123456789")));
            vlfs_host::StreamedImage image;
            ASSERT_TRUE(image.planFiles(files));
            c.change(file);
            Bytes out;
            errno = 0;
            EXPECT_EQ(streamInto(image, &out), c.error == 0);
            if (c.error == 0) {
                EXPECT_EQ(out, buildImage(expected));
            } else {
                EXPECT_EQ(lastError_, c.error) << std::strerror(lastError_);
            }
            // Built in memory for a write in place, the same holds; the
            // size announced is the size written either way.
            if (c.error == 0) {
                EXPECT_EQ(image.size(), out.size());
            }
            EXPECT_EQ(image.prepareInPlace(), c.error == 0);
            if (c.error == 0) {
                EXPECT_TRUE(image.prepareInPlace());
                EXPECT_EQ(image.size(), out.size());
            }
            fs::remove_all(file);
        }
    }
}

// Pseudo-files measure as 0 or 4096 bytes whatever they hold: a link to one
// fails the image rather than storing it empty or padded with zeros, and
// the earlier image file stays.
TEST_F(StreamedImageTest, PseudoFilesAreNotStoredWrongly) {
    const char* candidates[] = {"/proc/version", "/sys/kernel/mm/transparent_hugepage/enabled",
                                "/sys/kernel/profiling", "/sys/power/state"};
    int tried = 0;
    for (const char* pseudo : candidates) {
        struct stat st;
        if (stat(pseudo, &st) != 0 || !S_ISREG(st.st_mode) || access(pseudo, R_OK) != 0) continue;
        SCOPED_TRACE(pseudo);
        ++tried;
        const fs::path tree = dir / ("tree" + std::to_string(tried));
        dir.put(tree.filename().string() + "/plain", bytesOf("plain"));
        fs::create_symlink(pseudo, tree / "pseudo");
        const fs::path out = dir.put("out.img", bytesOf("earlier"));
        errno = 0;
        EXPECT_FALSE(vlfs::write_image_to_path(tree.string(), out.string()));
        EXPECT_EQ(errno, EAGAIN);
        EXPECT_EQ(slurp(out), bytesOf("earlier"));
        Bytes image = bytesOf("kept");
        EXPECT_FALSE(vlfs::build_image_from_directory(tree.string(), &image));
        EXPECT_EQ(image, bytesOf("kept"));
        // Both name the file and say what happened to it.
        for (const bool streamed : {true, false}) {
            vlfs::DirectoryFailure failure;
            Bytes ignored;
            EXPECT_FALSE(streamed
                             ? vlfs::write_image_to_path(tree.string(), vlfs::DirectorySelection(),
                                                         out.string(), &failure)
                             : vlfs::build_image_from_directory(tree.string(), vlfs::DirectorySelection(),
                                                                &ignored, nullptr, &failure));
            EXPECT_EQ(failure.path, (tree / "pseudo").string());
            EXPECT_EQ(failure.reason, "changed while it was read; nothing written");
        }
    }
    if (tried == 0) GTEST_SKIP() << "no readable pseudo-file here";
}

// A target that must be written in place (no temporary file can be made
// beside it) and that lies inside the tree is imaged with its earlier bytes.
TEST_F(StreamedImageTest, TargetWrittenInPlaceIsReadBeforeItIsTruncated) {
    const fs::path tree = dir / "tree";
    dir.put("tree/f", patternBytes(6000));
    const fs::path out = dir.put("tree/out.img", bytesOf("earlier image"));
    fs::permissions(out, fs::perms::all);
    fs::permissions(tree, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    const Bytes expected =
        buildImage({hostFile("f", patternBytes(6000)), hostFile("out.img", bytesOf("earlier image"))});
    EXPECT_UNPRIVILEGED([&] {
        return childCheck(vlfs::write_image_to_path(tree.string(), out.string()), "saved in place") &&
               childCheck(slurp(out) == expected, "the image holds the earlier bytes of the target") &&
               childCheck(namesIn(tree) == std::vector<std::string>{"f", "out.img"}, "nothing else created");
    });
}

// A pipe cannot be replaced or seeked: the image is built in memory and
// written through it whole.
TEST_F(StreamedImageTest, PipeTargetReceivesTheWholeImage) {
    for (int i = 0; i < 80; ++i)
        dir.put("tree/f" + std::to_string(i), patternBytes(size_t(i) * 300, uint8_t(i)));
    const fs::path pipe = dir / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    Bytes received;
    std::thread reader([&] {
        const int fd = open(pipe.c_str(), O_RDONLY | O_CLOEXEC);
        uint8_t buffer[65536];
        for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;)
            received.insert(received.end(), buffer, buffer + n);
        if (fd >= 0) close(fd);
    });
    const bool written = vlfs::write_image_to_path((dir / "tree").string(), pipe.string());
    reader.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(received, builtInMemory(dir / "tree"));
}

// Where the kernel cannot copy between the two files (sendfile refused with
// EINVAL or ENOSYS), the bytes go through memory, with the same result; an
// interrupted call is made again, in the copies and in the in-memory
// builder's reads alike.
TEST_F(StreamedImageTest, CopiesThroughMemoryWhereTheKernelCannot) {
    for (int i = 0; i < 5; ++i)
        dir.put("tree/f" + std::to_string(i), patternBytes(size_t(i) * 30000, uint8_t(i)));
    const Bytes expected = builtInMemory(dir / "tree");
    static int refusal, interrupted;
    for (const int error : {EINVAL, ENOSYS}) {
        SCOPED_TRACE(std::strerror(error));
        refusal = error;
        interrupted = 0;
        vlfs_platform::sys.sendfile = [](int, int, size_t) -> ssize_t {
            errno = refusal;
            return -1;
        };
        // Every second read and write is interrupted before it moves a byte.
        vlfs_platform::sys.read = [](int fd, void* buffer, size_t length) {
            if (interrupted++ % 2 == 0) {
                errno = EINTR;
                return ssize_t(-1);
            }
            return read(fd, buffer, length);
        };
        vlfs_platform::sys.write = [](int fd, const void* buffer, size_t length) {
            if (interrupted++ % 2 == 0) {
                errno = EINTR;
                return ssize_t(-1);
            }
            return write(fd, buffer, length);
        };
        const bool written = vlfs::write_image_to_path((dir / "tree").string(), (dir / "out.img").string());
        Bytes inMemory;
        const bool built = vlfs::build_image_from_directory((dir / "tree").string(), &inMemory);
        vlfs_platform::sys = vlfs_platform::realSyscalls();
        EXPECT_TRUE(written && built);
        EXPECT_GT(interrupted, 10);
        EXPECT_EQ(slurp(dir / "out.img"), expected);
        EXPECT_EQ(inMemory, expected);
    }
    // A file that shrinks once measured ends early in the copy through
    // memory too: the image fails rather than being padded.
    static std::string shrinking;
    shrinking = (dir / "tree/f4").string();
    vlfs_platform::sys.sendfile = [](int, int, size_t) -> ssize_t {
        errno = ENOSYS;
        return -1;
    };
    vlfs_platform::sys.fstat = [](int fd, struct stat* status) {
        const int result = fstat(fd, status);
        if (result == 0 && S_ISREG(status->st_mode) && status->st_size == 120000)
            truncate(shrinking.c_str(), 100);
        return result;
    };
    errno = 0;
    const bool shrank = vlfs::write_image_to_path((dir / "tree").string(), (dir / "out.img").string());
    const int shrinkError = errno;
    vlfs_platform::sys = vlfs_platform::realSyscalls();
    EXPECT_FALSE(shrank);
    EXPECT_EQ(shrinkError, EAGAIN);
    EXPECT_EQ(slurp(dir / "out.img"), expected);
    dir.put("tree/f4", patternBytes(120000, 4));

    // A kernel copy refused after it moved bytes is not begun again through
    // memory: the image fails.
    interrupted = 0;
    vlfs_platform::sys.sendfile = [](int out, int in, size_t length) -> ssize_t {
        if (interrupted++ == 0)
            return vlfs_platform::realSyscalls().sendfile(out, in, std::min<size_t>(length, 100));
        errno = EINVAL;
        return -1;
    };
    errno = 0;
    const bool refusedMidway = vlfs::write_image_to_path((dir / "tree").string(), (dir / "out.img").string());
    const int midwayError = errno;
    vlfs_platform::sys = vlfs_platform::realSyscalls();
    EXPECT_FALSE(refusedMidway);
    EXPECT_EQ(midwayError, EINVAL);

    // A sendfile interrupted before it moved a byte is made again.
    interrupted = 0;
    vlfs_platform::sys.sendfile = [](int out, int in, size_t length) -> ssize_t {
        if (interrupted++ % 2 == 0) {
            errno = EINTR;
            return -1;
        }
        return vlfs_platform::realSyscalls().sendfile(out, in, length);
    };
    const bool written = vlfs::write_image_to_path((dir / "tree").string(), (dir / "out.img").string());
    vlfs_platform::sys = vlfs_platform::realSyscalls();
    EXPECT_TRUE(written);
    EXPECT_EQ(slurp(dir / "out.img"), expected);
}

}  // namespace
