// Allocation failures in the host tooling: every allocation of the image
// builder, the directory image builder and the image-file calls is made to
// fail in turn. The failure passes out as std::bad_alloc, the outputs keep
// what they held, the mounted state stays, and nothing leaks.
#include <cstdio>
#include <string>
#include <vector>

#include "alloc_injection.h"
#include "host_scratch.h"
#include "vlfs.h"

namespace {

using alloc_injection::failEachAllocation;
using Paths = std::vector<std::string>;

// The files of the builder case, and of the directory the others image:
// enough of them that image files are written by two copiers.
const std::vector<vlfs::HostFile>& someFiles() {
    static const std::vector<vlfs::HostFile> files = [] {
        std::vector<vlfs::HostFile> f = {hostFile("kernel.bin", patternBytes(4097)),
                                         hostFile("baremetal/z", bytesOf("z"), 3), hostFile("empty", {}),
                                         hostFile("a/b/c", patternBytes(10, 2))};
        for (int i = 0; i < 64; ++i)
            f.push_back(hostFile("many/" + std::to_string(i), patternBytes(size_t(i))));
        return f;
    }();
    return files;
}

// Prints the count of failures injected for one operation.
void report(const char* name, uint64_t injected) {
    std::printf("[ alloc    ] %s: %llu allocation failures injected\n", name, (unsigned long long)injected);
}

class AllocFailureHost : public ::testing::Test {
protected:
    void SetUp() override {
        someFiles();
        for (const vlfs::HostFile& f : someFiles()) dir.put("tree/" + f.path, f.data);
        ASSERT_TRUE(vlfs::build_image_from_directory((dir / "tree").string(), &treeImage));
    }
    void TearDown() override {
        vlfs_unmount();
        EXPECT_TRUE(alloc_injection::noLeaks()) << "LeakSanitizer found leaks";
    }
    ScratchDir dir;
    Bytes treeImage;
};

TEST_F(AllocFailureHost, BuilderLeavesItsOutputAlone) {
    const Bytes expected = buildImage(someFiles());
    Bytes out;
    const uint64_t injected =
        failEachAllocation([&] { out = bytesOf("earlier"); },
                           [&] { EXPECT_TRUE(vlfs::build_image_from_files(someFiles(), &out)); },
                           [&](bool failed, bool threw) {
                               EXPECT_EQ(threw, failed);
                               EXPECT_EQ(out, failed ? bytesOf("earlier") : expected);
                           },
                           [&] { out = Bytes(); });
    report("build_image_from_files", injected);
}

TEST_F(AllocFailureHost, DirectoryBuilderLeavesItsOutputsAlone) {
    const std::string root = (dir / "tree").string();
    Bytes image;
    Paths paths;
    const uint64_t injected = failEachAllocation(
        [&] {
            image = bytesOf("earlier");
            paths = {"earlier"};
        },
        [&] { EXPECT_TRUE(vlfs::build_image_from_directory(root, &image, &paths)); },
        [&](bool failed, bool threw) {
            EXPECT_EQ(threw, failed);
            if (!failed) {
                EXPECT_EQ(image, treeImage);
                EXPECT_EQ(paths.size(), someFiles().size());
                return;
            }
            EXPECT_EQ(image, bytesOf("earlier"));
            EXPECT_EQ(paths, Paths{"earlier"});
        },
        [&] {
            image = Bytes();
            paths = Paths();
        });
    report("build_image_from_directory", injected);
}

// Loading an image file mounts it whole or leaves the earlier mount in place.
TEST_F(AllocFailureHost, LoadingAnImageFileKeepsTheEarlierMount) {
    const fs::path file = dir.put("image.vlfs", treeImage);
    const Bytes earlier = buildImage({hostFile("earlier", bytesOf("e"))});
    bool loaded = false;
    const uint64_t injected =
        failEachAllocation([&] { ASSERT_TRUE(vlfs_mount_image(earlier.data(), earlier.size())); },
                           [&] { loaded = vlfs::load_image_from_path(file.string()); },
                           [&](bool failed, bool threw) {
                               const Bytes now(vlfs_image_data(), vlfs_image_data() + vlfs_image_size());
                               if (!failed) {
                                   EXPECT_TRUE(loaded);
                                   EXPECT_EQ(now, treeImage);
                                   return;
                               }
                               EXPECT_TRUE(threw || !loaded) << "a failure is never reported as success";
                               EXPECT_EQ(now, earlier);
                               EXPECT_EQ(gState->files.size(), 1u);
                           },
                           vlfs_unmount);
    report("load_image_from_path", injected);
}

// Writing an image file: the old file stays unless the whole image was
// written.
TEST_F(AllocFailureHost, WritingAnImageFileLeavesTheOldFileOrWritesTheWholeImage) {
    const fs::path out = dir / "out.vlfs";
    bool written = false;
    const uint64_t injected = failEachAllocation(
        [&] { dir.put("out.vlfs", bytesOf("earlier")); },
        [&] { written = vlfs::write_image_to_path((dir / "tree").string(), out.string()); },
        [&](bool failed, bool threw) {
            EXPECT_EQ(threw, failed);
            const Bytes now = slurp(out);
            if (!failed) {
                EXPECT_TRUE(written);
                EXPECT_EQ(now, treeImage);
                return;
            }
            // A failure after the rename (while stale temporaries are
            // cleaned up) leaves the whole new image; never a part of it.
            EXPECT_TRUE(now == bytesOf("earlier") || now == treeImage);
            EXPECT_EQ(namesIn(dir.path()), (Paths{"out.vlfs", "tree"})) << "no temporary file left";
        },
        [] {});
    report("write_image_to_path", injected);
}

}  // namespace
