// vlfs_embed_image on the build host: the firmware test's data directory,
// packed by this build's vlfs tool and linked into a host program, must sit
// between the generated symbols byte for byte and mount with every file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_data.h"
#include "vlfs.h"
#include "vlfs_embedded/test_image.h"
#include "vlfs_embedded/trimmed_image.h"

TEST(EmbeddedImage, SymbolsBoundThePackedImageFile) {
    std::ifstream packed(VLFS_PACKED_IMAGE, std::ios::binary);
    ASSERT_TRUE(packed.is_open()) << VLFS_PACKED_IMAGE;
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(packed),
                                     std::istreambuf_iterator<char>()};
    ASSERT_EQ(test_image_size(), bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(test_image_start, test_image_end), bytes);
}

TEST(EmbeddedImage, MountsWithEveryFileOfTheDirectory) {
    ASSERT_TRUE(vlfs_mount_image(test_image_start, test_image_size()));
    for (const test_data::File& file : test_data::kFiles) {
        SCOPED_TRACE(file.path);
        uint8_t* data = nullptr;
        uint64_t size = 0;
        ASSERT_TRUE(vlfs_read_entire_file(file.path, &data, &size));
        const std::vector<uint8_t> got(data, data + size);
        std::free(data);
        EXPECT_EQ(got, std::vector<uint8_t>(file.data, file.data + file.size));
    }
    vlfs_unmount();
}

// Packed with EXCLUDE "*.bin" "config/": every other file, and none of those.
TEST(EmbeddedImage, ExcludedFilesAreLeftOut) {
    ASSERT_TRUE(vlfs_mount_image(trimmed_image_start, trimmed_image_size()));
    size_t kept = 0;
    for (const test_data::File& file : test_data::kFiles) {
        SCOPED_TRACE(file.path);
        const std::string path = file.path;
        const bool excluded =
            path.rfind("config/", 0) == 0 || (path.size() >= 4 && path.substr(path.size() - 4) == ".bin");
        uint8_t* data = nullptr;
        uint64_t size = 0;
        const bool found = vlfs_read_entire_file(file.path, &data, &size);
        std::free(data);
        EXPECT_EQ(found, !excluded);
        kept += excluded ? 0 : 1;
    }
    EXPECT_GE(kept, 2u);
    EXPECT_LT(kept, sizeof test_data::kFiles / sizeof test_data::kFiles[0]);
    vlfs_unmount();
}
