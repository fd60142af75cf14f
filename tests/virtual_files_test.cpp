// Virtual files: registration, shadowing, promotion into the image's files,
// clearing, and their lifetime across mounts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "image/loader.h"
#include "mounted/state.h"
#include "test_images.h"
#include "vlfs.h"

namespace {

// Mounts "f" = "image"; unmounts afterwards.
class VirtualFilesTest : public ::testing::Test {
protected:
    // Every test starts mounted. Tests that unmount themselves are still followed by TearDown, so
    // vlfs_unmount runs again while nothing is mounted.
    void SetUp() override { mount(); }
    void TearDown() override { vlfs_unmount(); }
    // Static so a test can remount by itself; WritableOpenPromotesWithFlagOne calls it while
    // already mounted, so mounting over a mount is expected to succeed.
    static void mount() {
        const Bytes image = buildImage({hostFile("f", bytesOf("image"))});
        ASSERT_TRUE(vlfs_mount_image(image.data(), image.size()));
    }
};

TEST_F(VirtualFilesTest, RegisterRefusals) {
    EXPECT_FALSE(vlfs_register_virtual_file(nullptr, "x", 1));
    // Null data is refused here because the size is nonzero; EmptyRegistrations accepts null data
    // with size 0.
    EXPECT_FALSE(vlfs_register_virtual_file("v", nullptr, 5));
    // "/" and "." have no path component left to register under.
    EXPECT_FALSE(vlfs_register_virtual_file("/", "x", 1));
    EXPECT_FALSE(vlfs_register_virtual_file(".", "x", 1));
    // ~uint64_t(0) is the largest size a caller can pass.
    EXPECT_FALSE(vlfs_register_virtual_file("v", "x", ~uint64_t(0)));
    EXPECT_TRUE(gState->virtualFiles.empty());
    vlfs_unmount();
    // Registering needs a mount, and the refusal must not create global state.
    EXPECT_FALSE(vlfs_register_virtual_file("v", "x", 1));
    EXPECT_EQ(gState, nullptr);
}

TEST_F(VirtualFilesTest, ShadowsUntilCleared) {
    // Snapshots of the image bytes and its data pointer show that registering neither rebuilds nor
    // dirties the image.
    const Bytes image = currentImage();
    const uint8_t* imageData = vlfs_image_data();
    ASSERT_TRUE(vlfs_register_virtual_file("/f", "first", 5));
    // "/f" and "f" are one key, so the second registration replaces the first while it shadows the
    // image's "f".
    ASSERT_TRUE(vlfs_register_virtual_file("f", "second", 6));
    EXPECT_EQ(contents("f"), "second") << "registering again replaces";
    EXPECT_EQ(fileAt(gState->virtualFiles, "f").flags, 1u);
    EXPECT_EQ(vlfs_image_data(), imageData);
    EXPECT_EQ(currentImage(), image);
    EXPECT_FALSE(gState->dirty);
    vlfs_clear_virtual_files();
    // Clearing uncovers the image's own "f" again, still without a rebuild.
    EXPECT_EQ(contents("f"), "image");
    EXPECT_EQ(vlfs_image_data(), imageData);
}

TEST_F(VirtualFilesTest, EmptyRegistrations) {
    // A size of 0 is accepted whether data is null or not, and any data given is ignored.
    ASSERT_TRUE(vlfs_register_virtual_file("a", nullptr, 0));
    ASSERT_TRUE(vlfs_register_virtual_file("b", "ignored", 0));
    EXPECT_EQ(contents("a"), "");
    EXPECT_EQ(contents("b"), "");
}

// A path is normalised on the stack up to 256 bytes and on the heap past
// that: spellings of either length, whose normal forms are as long (a
// backslash becomes a slash), register and open the same file.
TEST_F(VirtualFilesTest, SpellingsOfAnyLengthReachTheSameFile) {
    for (size_t length : {size_t(255), size_t(256), size_t(257), size_t(1000)}) {
        SCOPED_TRACE(length);
        // Both strings are exactly `length` bytes, 'd's then "/v" or "\v", so a backslash spelling
        // normalises to a key of the same length on either side of the 256-byte boundary.
        const std::string key = std::string(length - 2, 'd') + "/v";
        const std::string spelled = std::string(length - 2, 'd') + "\\v";
        const std::string data = "registered under " + std::to_string(length) + " bytes";
        ASSERT_TRUE(vlfs_register_virtual_file(spelled.c_str(), data.data(), data.size()));
        EXPECT_EQ(contents(key.c_str()), data);
        VLFSFile* h = vlfs_fopen(spelled.c_str(), "r");
        ASSERT_NE(h, nullptr);
        std::string read(data.size(), '\0');
        EXPECT_EQ(vlfs_fread(&read[0], 1, read.size(), h), read.size());
        EXPECT_EQ(read, data);
        vlfs_fclose(h);
    }
    // The four lengths give four distinct keys; no spelling created an entry of its own.
    EXPECT_EQ(gState->virtualFiles.size(), 4u);
}

TEST_F(VirtualFilesTest, ReplacedInPlaceForReaders) {
    ASSERT_TRUE(vlfs_register_virtual_file("v", "abc", 3));
    VLFSFile* h = vlfs_fopen("v", "r");
    // The stream opened before this registration reads the new bytes, so the entry is replaced in
    // place instead of being recreated.
    ASSERT_TRUE(vlfs_register_virtual_file("v", "xyz", 3));
    EXPECT_EQ(vlfs_getc(h), 'x');
    EXPECT_EQ(vlfs_fclose(h), 0);
}

TEST_F(VirtualFilesTest, NeverPackedUnlessPromoted) {
    ASSERT_TRUE(vlfs_register_virtual_file("v", "virt", 4));
    VLFSFile* reader = vlfs_fopen("v", "r");
    EXPECT_EQ(vlfs_fclose(reader), 0);
    // A whole-file write updates the image, which gives a chance to check that "v" was never
    // packed into it.
    ASSERT_TRUE(vlfs_write_entire_file("other", "o", 1));
    const FileCopies files = imageFiles();
    EXPECT_EQ(files.count("v"), 0u);
    EXPECT_EQ(files.count("other"), 1u);
    EXPECT_NE(gState->virtualFiles.find("v"), nullptr) << "a read-only open leaves it virtual";
}

struct PromotionCase {
    const char* mode;
    const char* after;
};

TEST_F(VirtualFilesTest, WritableOpenPromotesWithFlagOne) {
    // "r+" and "a" keep the virtual bytes, while "w" and "w+b" truncate them to empty.
    const PromotionCase cases[] = {{"r+", "virt"}, {"a", "virt"}, {"w", ""}, {"w+b", ""}};
    for (const PromotionCase& c : cases) {
        // Remounting at the start of each case gives it a fresh state with the image's "f".
        mount();
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(vlfs_register_virtual_file("f", "virt", 4));
        const uint8_t* image = vlfs_image_data();
        VLFSFile* h = vlfs_fopen("f", c.mode);
        ASSERT_NE(h, nullptr);
        // Promotion moves the entry into the files without rebuilding the image.
        EXPECT_EQ(vlfs_image_data(), image) << "promotion does not rebuild";
        EXPECT_EQ(gState->virtualFiles.find("f"), nullptr);
        EXPECT_EQ(fileAt(gState->files, "f").flags, 1u);
        EXPECT_EQ(contents("f"), c.after);
        EXPECT_EQ(vlfs_fclose(h), 0);
        // Once promoted, "f" is no longer virtual, so clearing virtual files leaves it as it was.
        vlfs_clear_virtual_files();
        EXPECT_EQ(contents("f"), c.after) << "no longer virtual";
        // Writing another file repacks the image, which must now hold the promoted "f" with flag
        // 1.
        ASSERT_TRUE(vlfs_write_entire_file("other", "o", 1));
        EXPECT_EQ(imageFiles().at("f").flags, 1u);
        EXPECT_EQ(imageFiles().at("f").data, bytesOf(c.after));
        EXPECT_EQ(vlfs_remove("f"), 0);
    }
}

TEST_F(VirtualFilesTest, WholeFileWriteReplacesWithFlagZero) {
    ASSERT_TRUE(vlfs_register_virtual_file("v", "virt", 4));
    // A whole-file write on a virtual path stores a real file with flag 0, unlike a promoting
    // open, which gives flag 1.
    ASSERT_TRUE(vlfs_write_entire_file("v", "real", 4));
    EXPECT_EQ(gState->virtualFiles.find("v"), nullptr);
    EXPECT_EQ(contents("v"), "real");
    EXPECT_EQ(imageFiles().at("v").flags, 0u);
}

TEST_F(VirtualFilesTest, ClearingNeedsNoMount) {
    vlfs_unmount();
    // Clearing when nothing is mounted does nothing and does not mount.
    vlfs_clear_virtual_files();
    EXPECT_FALSE(vlfs_is_mounted());
    EXPECT_EQ(vlfs_image_data(), nullptr);
}

TEST_F(VirtualFilesTest, MountsDropThemFailedMountsKeepThem) {
    ASSERT_TRUE(vlfs_register_virtual_file("v", "virt", 4));
    const uint8_t junk[100] = {};
    // A buffer the loader rejects leaves the current mount and its virtual files in place.
    EXPECT_FALSE(vlfs_mount_image(junk, sizeof junk));
    EXPECT_EQ(contents("v"), "virt");
    mount();
    // A successful mount drops the virtual files, and "v" reads as absent, like a removed file.
    EXPECT_EQ(contents("v"), "<none>");
    ASSERT_TRUE(vlfs_register_virtual_file("v", "virt", 4));
    // An unmount followed by a mount drops them too.
    vlfs_unmount();
    mount();
    EXPECT_EQ(contents("v"), "<none>");
}

}  // namespace
