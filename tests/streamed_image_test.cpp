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
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host_scratch.h"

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

// A file measured by the walk is copied later; what it holds by then decides.
TEST_F(StreamedImageTest, FilesThatChangeAfterTheWalk) {
    dir.put("three", bytesOf("abc"));
    dir.put("ten", bytesOf("0123456789"));
    dir.put("empty", {});
    fs::create_directory(dir / "directory");
    Bytes shrunk = bytesOf("abc");
    shrunk.resize(10, 0);
    const struct {
        const char* name;
        std::string hostName;
        uint64_t measured;
        bool ok;
        Bytes stored;  // when ok
        int error;     // errno after a failure
    } cases[] = {
        {"shrank after its first byte: zeros follow", "three", 10, true, shrunk, 0},
        {"grew: the measured bytes only", "ten", 3, true, bytesOf("012"), 0},
        {"emptied", "empty", 5, false, {}, 0},
        {"became a directory", "directory", 5, false, {}, EISDIR},
        {"vanished", "missing", 5, false, {}, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Alone, and among enough files for two copiers.
        for (const int others : {0, 100}) {
            std::vector<vlfs_host::StreamedFile> files;
            std::vector<vlfs::HostFile> expected;
            for (int i = 0; i < others; ++i) {
                files.push_back({(dir / "ten").string(), "other" + std::to_string(i), 10});
                expected.push_back(hostFile("other" + std::to_string(i), bytesOf("0123456789")));
            }
            files.push_back({(dir / c.hostName).string(), "file", c.measured});
            expected.push_back(hostFile("file", c.stored));
            vlfs_host::StreamedImage image;
            ASSERT_TRUE(image.planFiles(files));
            Bytes out;
            errno = 0;
            EXPECT_EQ(streamInto(image, &out), c.ok);
            if (c.ok) {
                EXPECT_EQ(out, buildImage(expected));
            } else {
                EXPECT_EQ(lastError_, c.error) << std::strerror(lastError_);
            }
        }
    }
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

}  // namespace
