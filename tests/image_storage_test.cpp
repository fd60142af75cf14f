// Where images are built and copied: a repack builds into the storage of the
// image before the current one instead of fresh memory, and the loader
// copies large images piece by piece. Neither may change a single byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/layout.h"
#include "mounted/repack.h"
#include "mounted/state.h"
#include "test_images.h"
#include "vlfs.h"

namespace {

std::vector<vlfs_image::ImageFile> viewsOf(const std::vector<vlfs::HostFile>& files) {
    std::vector<vlfs_image::ImageFile> views;
    for (const vlfs::HostFile& f : files) views.push_back({f.path, f.data.data(), f.data.size(), f.flags});
    return views;
}

const std::vector<vlfs::HostFile> kFiles = {hostFile("b/data.bin", patternBytes(9000), 2),
                                            hostFile("baremetal/boot", bytesOf("boot")),
                                            hostFile("a/empty", {})};

TEST(WriteImageSpare, BuildsIntoASpareLargeEnoughAndHandsBackTheOldStorage) {
    const Bytes expected = buildImage(kFiles);
    Bytes out = bytesOf("the previous image");
    Bytes spare;
    spare.reserve(expected.size() + 100);
    const uint8_t* spareStorage = spare.data();
    const uint8_t* outStorage = out.data();
    auto views = viewsOf(kFiles);
    ASSERT_TRUE(vlfs_image::writeImage(views, &out, &spare));
    EXPECT_EQ(out, expected);
    EXPECT_EQ(out.data(), spareStorage) << "no fresh storage when the spare is large enough";
    EXPECT_EQ(spare.data(), outStorage);
    EXPECT_EQ(spare, bytesOf("the previous image"));
}

TEST(WriteImageSpare, ASpareTooSmallIsReplacedByFreshStorage) {
    const Bytes expected = buildImage(kFiles);
    Bytes out = bytesOf("old");
    Bytes spare = bytesOf("small spare");
    auto views = viewsOf(kFiles);
    ASSERT_TRUE(vlfs_image::writeImage(views, &out, &spare));
    EXPECT_EQ(out, expected);
    EXPECT_EQ(spare, bytesOf("old"));
}

TEST(WriteImageSpare, ASpareMoreThanTwiceTooLargeIsReplacedByFreshStorage) {
    const Bytes expected = buildImage(kFiles);
    Bytes out = bytesOf("old");
    Bytes spare;
    spare.reserve(2 * expected.size() + 4096);
    auto views = viewsOf(kFiles);
    ASSERT_TRUE(vlfs_image::writeImage(views, &out, &spare));
    EXPECT_EQ(out, expected);
    EXPECT_LT(out.capacity(), 2 * expected.size()) << "an image that shrank keeps no oversized storage";
    EXPECT_EQ(spare, bytesOf("old"));
}

TEST(WriteImageSpare, ARefusalLeavesOutAndSpareUntouched) {
    const std::vector<vlfs::HostFile> files = {hostFile("ok", bytesOf("x")),
                                               hostFile(std::string(240, 'k'), {})};
    Bytes out = bytesOf("out"), spare = bytesOf("spare");
    const uint8_t* outStorage = out.data();
    const uint8_t* spareStorage = spare.data();
    auto views = viewsOf(files);
    EXPECT_FALSE(vlfs_image::writeImage(views, &out, &spare));
    EXPECT_EQ(out, bytesOf("out"));
    EXPECT_EQ(spare, bytesOf("spare"));
    EXPECT_EQ(out.data(), outStorage);
    EXPECT_EQ(spare.data(), spareStorage);
}

class RepackStorage : public testing::Test {
protected:
    void TearDown() override { vlfs_unmount(); }
};

// Rewriting a file with as many bytes keeps the image's size: from the
// second repack on, each one builds into the storage of the image before the
// current one, and keeps the current one's storage as the next spare.
TEST_F(RepackStorage, RepacksOfOneSizeTakeTurnsInTwoStorages) {
    std::vector<vlfs::HostFile> files = kFiles;
    const Bytes image = buildImage(files);
    ASSERT_TRUE(vlfs_mount_image(image.data(), image.size()));
    for (uint8_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(testing::Message() << "repack " << int(seed));
        const Bytes before = currentImage();
        const uint8_t* current = vlfs_image_data();
        const uint8_t* spare = gState->spareImage.data();
        files[0].data = patternBytes(9000, seed);
        ASSERT_TRUE(vlfs_write_entire_file("b/data.bin", files[0].data.data(), files[0].data.size()));
        EXPECT_EQ(currentImage(), buildImage(files));
        EXPECT_NE(vlfs_image_data(), current) << "each rebuild hands out new bytes";
        if (seed > 1) {
            EXPECT_EQ(vlfs_image_data(), spare) << "built into the spare, not fresh memory";
        }
        EXPECT_EQ(gState->spareImage.data(), current);
        EXPECT_EQ(gState->spareImage, before);
    }
}

TEST_F(RepackStorage, MountAndUnmountDropTheSpare) {
    const Bytes image = buildImage(kFiles);
    ASSERT_TRUE(vlfs_mount_image(image.data(), image.size()));
    ASSERT_TRUE(vlfs_write_entire_file("new", "n", 1));
    EXPECT_FALSE(gState->spareImage.empty());
    ASSERT_TRUE(vlfs_mount_image(image.data(), image.size()));
    EXPECT_EQ(gState->spareImage.capacity(), 0u);
    ASSERT_TRUE(vlfs_write_entire_file("new", "n", 1));
    vlfs_unmount();
    EXPECT_EQ(gState, nullptr) << "the spare goes with the state";
}

// The loader copies in pieces of 128 KiB: images shorter than a piece, of
// exactly two pieces, and with a partial last piece all come through byte for
// byte, trailing bytes included.
TEST(LoaderCopy, ImagesOfAnyLengthAreCopiedExactly) {
    const size_t kPiece = 128 * 1024;
    for (size_t total : {size_t(9000), 2 * kPiece, 3 * kPiece + 77}) {
        const Bytes content = patternBytes(total - 8192, 7);
        Bytes image = buildImage({hostFile("f", content)});
        ASSERT_LE(image.size(), total);
        image.resize(total, 0x5A);
        SCOPED_TRACE(testing::Message() << total << " bytes");
        ASSERT_TRUE(vlfs_mount_image(image.data(), image.size()));
        EXPECT_EQ(currentImage(), image);
        EXPECT_EQ(bytesOf(fileAt(gState->files, "f")), content);
        vlfs_unmount();
    }
}

}  // namespace
