// Mounting through the flat interface, and what it does to the one state.
#include <gtest/gtest.h>

#include <string>

#include "mounted/state.h"
#include "test_images.h"
#include "vlfs.h"

namespace {

Bytes imageOf(const std::vector<vlfs::HostFile>& files) { return buildImage(files); }

const std::vector<vlfs::HostFile> kFirstFiles = {hostFile("docs/readme.txt", bytesOf("read me"), 4),
                                                 hostFile("baremetal/boot", patternBytes(5000))};
const std::vector<vlfs::HostFile> kSecondFiles = {hostFile("other", bytesOf("other"))};

bool mount(const Bytes& image) { return vlfs_mount_image(image.data(), image.size()); }

// Checks every visible part of the empty state together: the flag, a null image pointer, a zero
// size and a null gState. It is used before any mount, after unmounting and after a refused mount.
void expectUnmounted() {
    EXPECT_FALSE(vlfs_is_mounted());
    EXPECT_EQ(vlfs_image_data(), nullptr);
    EXPECT_EQ(vlfs_image_size(), 0u);
    EXPECT_EQ(gState, nullptr);
}

// Defined first so that it runs before any other test of this program mounts.
TEST(MountBeforeAnything, NothingIsMounted) { expectUnmounted(); }

// TearDown unmounts after each test, so every test starts from the unmounted state and none sees
// another's files, dirty flag or virtual files.
class Mount : public testing::Test {
protected:
    void TearDown() override { vlfs_unmount(); }
};

TEST_F(Mount, ExposesACopyOfTheMountedBytes) {
    Bytes image = imageOf(kFirstFiles);
    const Bytes original = image;
    ASSERT_TRUE(mount(image));
    EXPECT_TRUE(vlfs_is_mounted());
    ASSERT_EQ(vlfs_image_size(), original.size());
    // A different address here, together with the contents still matching after the caller's
    // buffer is zeroed below, shows that the mount keeps bytes of its own.
    ASSERT_NE(vlfs_image_data(), image.data());
    image.assign(image.size(), 0);  // the caller's buffer is not kept
    EXPECT_EQ(Bytes(vlfs_image_data(), vlfs_image_data() + vlfs_image_size()), original);
    // A fresh mount starts clean, because nothing has changed since these bytes were read.
    EXPECT_FALSE(gState->dirty);
    ASSERT_EQ(gState->files.size(), 2u);
    EXPECT_EQ(bytesOf(fileAt(gState->files, "docs/readme.txt")), bytesOf("read me"));
    EXPECT_EQ(fileAt(gState->files, "docs/readme.txt").flags, 4u);
}

TEST_F(Mount, ReportsTheFullLengthIncludingTrailingBytes) {
    Bytes image = imageOf(kFirstFiles);
    // Appends 37 bytes of 0x5A after a valid image, so the test can see that the reported size and
    // the exposed copy cover them too.
    image.insert(image.end(), 37, 0x5A);
    ASSERT_TRUE(mount(image));
    EXPECT_EQ(vlfs_image_size(), image.size());
    EXPECT_EQ(vlfs_image_data()[image.size() - 1], 0x5A);
}

TEST_F(Mount, RejectedImageLeavesTheMountedOneInPlace) {
    ASSERT_TRUE(mount(imageOf(kFirstFiles)));
    // Changes the mounted state by hand (a virtual file, an edited file and the dirty flag), so
    // any reset done by a refused mount would show in the checks below.
    putFile(gState->virtualFiles, "run/time", bytesOf("v"), 1);
    putFile(gState->files, "docs/readme.txt", bytesOf("changed, not repacked"));
    gState->dirty = true;
    const uint8_t* data = vlfs_image_data();
    const Bytes bytes(data, data + vlfs_image_size());

    Bytes bad = imageOf(kSecondFiles);
    // Altering the first byte is enough for this image to be refused.
    bad[0] = 'X';
    const Bytes tooShort(67, 0);
    EXPECT_FALSE(mount(bad));
    EXPECT_FALSE(mount(tooShort));
    // A null pointer is refused even with a nonzero length.
    EXPECT_FALSE(vlfs_mount_image(nullptr, 1024));

    EXPECT_TRUE(vlfs_is_mounted());
    // The same pointer means the exposed copy was neither freed nor reallocated by the three
    // refusals.
    EXPECT_EQ(vlfs_image_data(), data);
    EXPECT_EQ(Bytes(data, data + vlfs_image_size()), bytes);
    EXPECT_TRUE(gState->dirty);
    EXPECT_EQ(gState->files.size(), 2u);
    EXPECT_EQ(bytesOf(fileAt(gState->files, "docs/readme.txt")), bytesOf("changed, not repacked"));
    EXPECT_EQ(bytesOf(fileAt(gState->virtualFiles, "run/time")), bytesOf("v"));
}

TEST_F(Mount, RejectedImageLeavesTheUnmountedStateAsItWas) {
    Bytes bad = imageOf(kFirstFiles);
    bad[8] = 2;  // version
    // From the unmounted state, a refused mount must leave nothing allocated and no gState behind.
    EXPECT_FALSE(mount(bad));
    expectUnmounted();
}

TEST_F(Mount, MountingAgainReplacesEverything) {
    ASSERT_TRUE(mount(imageOf(kFirstFiles)));
    putFile(gState->virtualFiles, "run/time", bytesOf("v"), 1);
    gState->dirty = true;
    const Bytes second = imageOf(kSecondFiles);
    ASSERT_TRUE(mount(second));
    EXPECT_EQ(Bytes(vlfs_image_data(), vlfs_image_data() + vlfs_image_size()), second);
    // The new mount clears dirty and drops the virtual file registered on the old one. The files
    // count falls from 2 to 1.
    EXPECT_FALSE(gState->dirty);
    ASSERT_EQ(gState->files.size(), 1u);
    EXPECT_NE(gState->files.find("other"), nullptr);
    EXPECT_TRUE(gState->virtualFiles.empty());
}

TEST_F(Mount, UnmountEmptiesTheStateEveryTime) {
    // Unmounting when nothing is mounted, and unmounting twice in a row, both leave the same empty
    // state.
    vlfs_unmount();
    expectUnmounted();
    ASSERT_TRUE(mount(imageOf(kFirstFiles)));
    putFile(gState->virtualFiles, "run/time", bytesOf("v"), 1);
    vlfs_unmount();
    expectUnmounted();
    vlfs_unmount();
    expectUnmounted();
}

TEST_F(Mount, RemountingTheExposedBytesGivesTheSameFiles) {
    ASSERT_TRUE(mount(imageOf(kFirstFiles)));
    const FileCopies files = copiesOf(gState->files);
    const Bytes copy(vlfs_image_data(), vlfs_image_data() + vlfs_image_size());
    vlfs_unmount();
    // The copy is taken before unmounting, so mounting it again uses bytes the library no longer
    // owns.
    ASSERT_TRUE(mount(copy));
    ASSERT_EQ(gState->files.size(), files.size());
    for (const auto& kv : files) {
        EXPECT_EQ(bytesOf(fileAt(gState->files, kv.first)), kv.second.data);
        EXPECT_EQ(fileAt(gState->files, kv.first).flags, kv.second.flags);
    }
}

// Files are made as the loader reads them, so a scattered entry that a later
// entry of its name replaces was copied all the same: the limit bounds every
// copy the mount makes, and the file served is the last entry's.
TEST_F(Mount, LimitCountsEveryCopyTheMountMakes) {
    RawImage raw(1, 1, 68, 16, 84, 512, 596, 2, 2, 598);
    raw.setEntry(0, "same", 2, 65536);  // cluster 2 links to itself
    raw.setEntry(1, "same", 3, 1);
    raw.setLink(2, 2);
    raw.setLink(3, 0xFFFFFFFF);
    raw.setClusterBytes(3, bytesOf("z"));
    // The limit is measured from the image size. A limit 65535 bytes above it is refused and one
    // 65536 bytes above it is accepted, so the boundary falls exactly at the first entry's size,
    // even though that entry is replaced.
    vlfs_set_mount_limit(raw.bytes.size() + 65535);
    const bool underLimit = mount(raw.bytes);
    vlfs_set_mount_limit(raw.bytes.size() + 65536);
    const bool atLimit = mount(raw.bytes);
    // The limit is reset before any assertion, because a failing ASSERT would return early and
    // leave the limit set for later tests.
    vlfs_set_mount_limit(0);
    EXPECT_FALSE(underLimit);
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(contents("same"), "z");
}

TEST_F(Mount, EmptyImageMountsWithNoFiles) {
    const Bytes image = imageOf({});
    ASSERT_TRUE(mount(image));
    EXPECT_TRUE(vlfs_is_mounted());
    // Even with no files, the built image is 1024 bytes long.
    EXPECT_EQ(vlfs_image_size(), 1024u);
    EXPECT_TRUE(gState->files.empty());
}

}  // namespace
