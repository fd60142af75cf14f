// A program's static constructors may use the library before main, and in
// any order with the library's own objects: a mount made then must survive
// to main.
#include <gtest/gtest.h>

#include <string>

#include "test_images.h"
#include "vlfs.h"

namespace {

const Bytes& shippedImage() {
    static const Bytes image = buildImage({hostFile("config/boot.ini", bytesOf("mode=fast"))});
    return image;
}

// Runs before main, and (linked ahead of the library) before any start-up
// code of the library's own would.
const bool gMountedBeforeMain = vlfs_mount_image(shippedImage().data(), shippedImage().size());

TEST(StartUp, AMountMadeByAStaticConstructorSurvivesToMain) {
    ASSERT_TRUE(gMountedBeforeMain);
    EXPECT_TRUE(vlfs_is_mounted());
    EXPECT_EQ(contents("config/boot.ini"), "mode=fast");
    vlfs_unmount();
    EXPECT_FALSE(vlfs_is_mounted());
}

}  // namespace
