// Whole-file reads and writes, removal and renaming.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "image/loader.h"
#include "mounted/state.h"
#include "test_images.h"
#include "vlfs.h"

namespace {

// Mounts "f" = "hello" and "flagged" = "ff" with flag word 7.
class WholeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const Bytes image =
            buildImage({hostFile("f", bytesOf("hello")), hostFile("flagged", bytesOf("ff"), 7)});
        ASSERT_TRUE(vlfs_mount_image(image.data(), image.size()));
        // errno is reset, so each test sees only the errno values set by the calls it makes.
        errno = 0;
    }
    void TearDown() override { vlfs_unmount(); }
};

TEST_F(WholeFileTest, WrittenBytesReadBackExactly) {
    // The explicit length keeps the embedded NUL; the bytes also include 0xff and a newline.
    const std::string bytes("a\0b\xff\n", 5);
    // "/dir//new.bin" and "dir/./new.bin" normalise to the key "dir/new.bin".
    ASSERT_TRUE(vlfs_write_entire_file("/dir//new.bin", bytes.data(), bytes.size()));
    uint8_t* data = nullptr;
    uint64_t size = 0;
    ASSERT_TRUE(vlfs_read_entire_file("dir/./new.bin", &data, &size));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size_t(size)), bytes);
    // The buffer returned by a read is the caller's to release with free.
    free(data);
    // A whole-file write repacks at once, so nothing is left dirty and the new file is already in
    // the image.
    EXPECT_FALSE(gState->dirty);
    EXPECT_EQ(imageFiles().at("dir/new.bin").data, Bytes(bytes.begin(), bytes.end()))
        << "already in the image";
    EXPECT_EQ(imageFiles().at("dir/new.bin").flags, 0u);
}

TEST_F(WholeFileTest, EmptyWritesCreateOrEmpty) {
    // Size 0 is accepted with null or non-null data. SetUp runs again to mount over the previous
    // case and restore "f".
    for (const void* data : {static_cast<const void*>(nullptr), static_cast<const void*>("xyz")}) {
        SetUp();
        ASSERT_TRUE(vlfs_write_entire_file("f", data, 0));
        ASSERT_TRUE(vlfs_write_entire_file("empty", data, 0));
        uint8_t* out = nullptr;
        // Preset to 99 to show that the read sets the size to 0.
        uint64_t size = 99;
        EXPECT_TRUE(vlfs_read_entire_file("f", &out, &size));
        EXPECT_EQ(size, 0u);
        free(out);
        EXPECT_EQ(contents("empty"), "");
        EXPECT_EQ(imageFiles().at("empty").data.size(), 0u);
    }
}

TEST_F(WholeFileTest, ReplacingKeepsFlagsAndOpenStreams) {
    VLFSFile* h = vlfs_fopen("flagged", "r");
    ASSERT_TRUE(vlfs_write_entire_file("flagged", "new bytes", 9));
    char buf[16];
    // The stream opened before the write reads all 9 replacement bytes, and the file keeps its
    // flag word 7.
    EXPECT_EQ(vlfs_fread(buf, 1, sizeof buf, h), 9u);
    EXPECT_EQ(std::string(buf, 9), "new bytes");
    EXPECT_EQ(imageFiles().at("flagged").flags, 7u);
    EXPECT_EQ(vlfs_fclose(h), 0);
}

TEST_F(WholeFileTest, RefusedWritesChangeNothing) {
    const uint8_t* image = vlfs_image_data();
    EXPECT_FALSE(vlfs_write_entire_file(nullptr, "x", 1));
    EXPECT_FALSE(vlfs_write_entire_file("g", nullptr, 5));
    // A size no buffer can hold is refused before anything changes.
    EXPECT_FALSE(vlfs_write_entire_file("g", "x", ~uint64_t(0))) << "more than any buffer holds";
    EXPECT_EQ(contents("g"), "<none>");
    EXPECT_EQ(vlfs_image_data(), image);
    EXPECT_FALSE(gState->dirty);
    vlfs_unmount();
    EXPECT_FALSE(vlfs_write_entire_file("g", "x", 1));
    EXPECT_EQ(gState, nullptr);
}

// A file under a path with no component could be packed, but no mount would
// ever serve it again: such paths are refused, as opening them is.
TEST_F(WholeFileTest, PathsWithoutAComponentAreRefused) {
    const Bytes image = currentImage();
    // Each of these normalises to no component; both a write and a rename onto it are refused, the
    // rename with EINVAL.
    for (const char* path : {"/", ".", "a/..", ""}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(vlfs_write_entire_file(path, "root", 4));
        errno = 0;
        EXPECT_EQ(vlfs_rename("f", path), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(contents(path), "<none>");
    }
    EXPECT_EQ(contents("f"), "hello") << "not moved";
    EXPECT_EQ(currentImage(), image);
    EXPECT_FALSE(gState->dirty);
}

TEST_F(WholeFileTest, ReadFailures) {
    // A sentinel shows which outputs each failure touches. A null output leaves the other one
    // unchanged; any other failure sets the data to nullptr and the size to 0.
    uint8_t sentinel = 0;
    uint8_t* data = &sentinel;
    uint64_t size = 42;
    EXPECT_FALSE(vlfs_read_entire_file("f", nullptr, &size));
    EXPECT_EQ(size, 42u) << "outputs untouched";
    EXPECT_FALSE(vlfs_read_entire_file("f", &data, nullptr));
    EXPECT_EQ(data, &sentinel);
    // "F" is missing because lookup is case-sensitive.
    for (const char* path : {static_cast<const char*>(nullptr), "missing", "F"}) {
        data = &sentinel;
        size = 42;
        EXPECT_FALSE(vlfs_read_entire_file(path, &data, &size));
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
    }
    vlfs_unmount();
    data = &sentinel;
    size = 42;
    EXPECT_FALSE(vlfs_read_entire_file("f", &data, &size));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    // Even unmounted and with both outputs null, the call only returns false.
    EXPECT_FALSE(vlfs_read_entire_file("f", nullptr, nullptr)) << "unmounted, null outputs";
}

TEST_F(WholeFileTest, Remove) {
    const uint8_t* image = vlfs_image_data();
    EXPECT_EQ(vlfs_remove(nullptr), -1);
    // A null path fails without setting errno, while a missing file sets ENOENT.
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(vlfs_remove("missing"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(vlfs_image_data(), image);
    errno = 0;
    // The trailing slash normalises away, so "/f/" removes "f".
    EXPECT_EQ(vlfs_remove("/f/"), 0);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(contents("f"), "<none>");
    EXPECT_EQ(imageFiles().count("f"), 0u);
    EXPECT_EQ(vlfs_remove("f"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(vlfs_remove("flagged"), 0);
    // Removing the last file still leaves an image, 1024 bytes long.
    EXPECT_EQ(vlfs_image_size(), 1024u) << "the image of no files";
    vlfs_unmount();
    errno = 0;
    EXPECT_EQ(vlfs_remove("f"), -1);
    // When unmounted, removal fails without setting errno.
    EXPECT_EQ(errno, 0);
}

TEST_F(WholeFileTest, RenameFailuresAndSameKey) {
    // Renaming onto the same key, as with "/f/" or "x/../f", succeeds without any change.
    // "./missing" is the same key as "missing", yet that rename still fails with ENOENT because
    // the source does not exist.
    struct Case {
        const char* from;
        const char* to;
        int result;
        int error;
    } cases[] = {
        {nullptr, "g", -1, 0}, {"f", nullptr, -1, 0}, {"missing", "g", -1, ENOENT},
        {"f", "/f/", 0, 0},    {"f", "x/../f", 0, 0}, {"missing", "./missing", -1, ENOENT},
    };
    const uint8_t* image = vlfs_image_data();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.from ? c.from : "null") << " -> " << (c.to ? c.to : "null"));
        errno = 0;
        EXPECT_EQ(vlfs_rename(c.from, c.to), c.result);
        EXPECT_EQ(errno, c.error);
        // No case, the successful ones included, rebuilds the image or leaves it dirty.
        EXPECT_EQ(vlfs_image_data(), image) << "no rebuild";
        EXPECT_FALSE(gState->dirty);
        EXPECT_EQ(contents("f"), "hello");
    }
    vlfs_unmount();
    errno = 0;
    EXPECT_EQ(vlfs_rename("f", "g"), -1);
    EXPECT_EQ(errno, 0);
}

TEST_F(WholeFileTest, RenameMovesBytesAndFlagsOverATarget) {
    VLFSFile* onTarget = vlfs_fopen("f", "r");
    ASSERT_EQ(vlfs_rename("flagged", "f"), 0);
    EXPECT_EQ(contents("f"), "ff");
    EXPECT_EQ(contents("flagged"), "<none>");
    char buf[8];
    // The stream opened on the overwritten "f" now reads the 2 moved bytes.
    EXPECT_EQ(vlfs_fread(buf, 1, sizeof buf, onTarget), 2u) << "the overwritten entry keeps its streams";
    EXPECT_EQ(vlfs_fclose(onTarget), 0);
    const FileCopies files = imageFiles();
    EXPECT_EQ(files.size(), 1u);
    // Only "f" is left, and the flag word 7 moved with the bytes.
    EXPECT_EQ(files.at("f").flags, 7u);
    errno = 0;
    EXPECT_EQ(vlfs_remove("flagged"), -1);
    EXPECT_EQ(errno, ENOENT);
    // A nested target needs no directories to exist first.
    ASSERT_EQ(vlfs_rename("f", "a/b/c"), 0);
    EXPECT_EQ(imageFiles().at("a/b/c").data, bytesOf("ff"));
}

TEST_F(WholeFileTest, VirtualFilesShadowReadsButNotRemoveOrRename) {
    ASSERT_TRUE(vlfs_register_virtual_file("f", "virtual", 7));
    ASSERT_TRUE(vlfs_register_virtual_file("v", "only", 4));
    EXPECT_EQ(contents("f"), "virtual");
    errno = 0;
    // Removal and renaming see only the mounted files, so a path that exists only as a virtual
    // file fails with ENOENT.
    EXPECT_EQ(vlfs_remove("v"), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(vlfs_rename("v", "w"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(contents("v"), "only");
    EXPECT_EQ(vlfs_rename("flagged", "v"), 0);
    // The rename succeeds under "v", but the virtual "v" keeps hiding it until the virtual files
    // are cleared.
    EXPECT_EQ(contents("v"), "only") << "the virtual file still hides the target";
    EXPECT_EQ(vlfs_remove("f"), 0);
    // Removing "f" deletes the image's file, while the virtual "f" stays readable until it is
    // cleared.
    EXPECT_EQ(contents("f"), "virtual");
    vlfs_clear_virtual_files();
    EXPECT_EQ(contents("f"), "<none>");
    EXPECT_EQ(contents("v"), "ff");
}

}  // namespace
