// Repacking: the image rebuilt from the file map, where it happens, what a
// failure leaves behind, and that the result depends only on the files.
#include "mounted/repack.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "test_images.h"
#include "vlfs.h"

using vlfs_mounted::buildImageFromMap;
using vlfs_mounted::repackMountedState;

namespace {

// Each test starts with "base" = "base" mounted. The loops below call SetUp again, and each new
// mount replaces the whole state, so every pass starts from the same files.
class RepackTest : public ::testing::Test {
protected:
    void SetUp() override { mountFiles({hostFile("base", bytesOf("base"))}); }
    void TearDown() override { vlfs_unmount(); }
    // The ASSERT inside this void helper returns only from the helper, so a failed mount still
    // lets the calling test run on.
    static void mountFiles(const std::vector<vlfs::HostFile>& files) {
        const Bytes image = buildImage(files);
        ASSERT_TRUE(vlfs_mount_image(image.data(), image.size()));
    }
};

// The sets cover no files, one empty file, nested names with flags, "a" next to "a/b" and "a0",
// and a 239-character name. A 240-character name is refused in the tests below.
const std::vector<std::vector<vlfs::HostFile>> kFileSets = {
    {},
    {hostFile("empty", {})},
    {hostFile("kernel.bin", patternBytes(4097)), hostFile("baremetal/z", bytesOf("z"), 3),
     hostFile("Velloran.app/Contents/BareMetal/a", patternBytes(8192, 9), 1), hostFile("a0", {}),
     hostFile("a/b", bytesOf("ab")), hostFile("a", patternBytes(1))},
    {hostFile(std::string(239, 'p'), bytesOf("longest name"))},
};

// The same files are inserted in opposite orders, and one map has a reserved table. Matching the
// builder byte for byte shows that packing does not follow the map's iteration order.
TEST(BuildImageFromMap, SameBytesAsTheBuilderInAnyMapOrder) {
    for (const auto& files : kFileSets) {
        SCOPED_TRACE(testing::Message() << files.size() << " files");
        const Bytes expected = buildImage(files);
        FileMap forward, backward;
        backward.reserve(64);  // another table size, so another order
        for (const auto& f : files) putFile(forward, f.path, f.data, f.flags);
        for (auto it = files.rbegin(); it != files.rend(); ++it)
            putFile(backward, it->path, it->data, it->flags);
        Bytes a, b;
        ASSERT_TRUE(buildImageFromMap(forward, &a));
        ASSERT_TRUE(buildImageFromMap(backward, &b));
        EXPECT_EQ(a, expected);
        EXPECT_EQ(b, expected);
    }
}

// A null output is refused. A map holding a 240-character key is also refused, and the caller's
// buffer keeps its old bytes.
TEST(BuildImageFromMap, Refusals) {
    const Bytes untouched = bytesOf("keep");
    Bytes out = untouched;
    EXPECT_FALSE(buildImageFromMap(FileMap(), nullptr));
    FileMap files;
    putFile(files, "ok", bytesOf("x"));
    putFile(files, std::string(240, 'k'), {});
    EXPECT_FALSE(buildImageFromMap(files, &out));
    EXPECT_EQ(out, untouched);
}

TEST_F(RepackTest, RepackReplacesTheImageAndClearsDirty) {
    // Emptying the map and marking it dirty forces a repack of nothing. The result must be the
    // builder's empty 1024-byte image, and that image must mount again.
    gState->files = FileMap();
    gState->dirty = true;
    ASSERT_TRUE(repackMountedState());
    EXPECT_FALSE(gState->dirty);
    EXPECT_EQ(currentImage(), buildImage({}));
    EXPECT_EQ(vlfs_image_size(), 1024u);
    const Bytes empty = currentImage();
    ASSERT_TRUE(vlfs_mount_image(empty.data(), empty.size())) << "mounts as an image without files";
    EXPECT_TRUE(gState->files.empty());
}

// Each step is one call; a step may rebuild the image at most once, and the
// new image is allocated while the old one is still alive, so a changed
// pointer means exactly one rebuild and an unchanged one means none.
struct Step {
    const char* what;
    // Whether the image pointer must change across this step.
    bool rebuilds;
    std::function<void()> run;
};

TEST_F(RepackTest, RebuildsExactlyOnCommittedChanges) {
    // Shared by reference between the first six steps, which open, write, seek, flush and close
    // the same stream.
    VLFSFile* h = nullptr;
    const Step steps[] = {
        {"open creating", false, [&] { h = vlfs_fopen("new", "w"); }},
        {"write", false, [&] { EXPECT_EQ(vlfs_fwrite("abc", 1, 3, h), 3u); }},
        {"seek and read", false, [&] { vlfs_fseek(h, 0, VLFS_SEEK_SET); }},
        {"flush written", true, [&] { EXPECT_EQ(vlfs_fflush(h), 0); }},
        {"flush again", false, [&] { EXPECT_EQ(vlfs_fflush(h), 0); }},
        {"close unwritten", false, [&] { EXPECT_EQ(vlfs_fclose(h), 0); }},
        {"open truncating", false, [&] { EXPECT_EQ(vlfs_fclose(vlfs_fopen("base", "w")), 0); }},
        {"register", false, [] { EXPECT_TRUE(vlfs_register_virtual_file("v", "v", 1)); }},
        {"promote", false, [] { EXPECT_EQ(vlfs_fclose(vlfs_fopen("v", "a")), 0); }},
        {"register again", false, [] { EXPECT_TRUE(vlfs_register_virtual_file("w", "w", 1)); }},
        {"clear", false, [] { vlfs_clear_virtual_files(); }},
        {"whole-file write", true, [] { EXPECT_TRUE(vlfs_write_entire_file("x", "x", 1)); }},
        {"remove", true, [] { EXPECT_EQ(vlfs_remove("x"), 0); }},
        {"remove missing", false, [] { EXPECT_EQ(vlfs_remove("x"), -1); }},
        {"rename", true, [] { EXPECT_EQ(vlfs_rename("new", "renamed"), 0); }},
        {"rename onto itself", false, [] { EXPECT_EQ(vlfs_rename("renamed", "./renamed"), 0); }},
        {"read whole file", false,
         [] {
             uint8_t* data = nullptr;
             uint64_t size = 0;
             EXPECT_TRUE(vlfs_read_entire_file("renamed", &data, &size));
             free(data);
         }},
        {"close written", true,
         [] {
             // Appending a byte leaves this stream with unflushed writes, so its close commits
             // them and rebuilds the image.
             VLFSFile* w = vlfs_fopen("renamed", "a");
             vlfs_fwrite("d", 1, 1, w);
             EXPECT_EQ(vlfs_fclose(w), 0);
         }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // The old image stays allocated while a rebuild makes the new one, so comparing addresses
        // can tell a rebuild from none.
        const uint8_t* before = vlfs_image_data();
        s.run();
        EXPECT_EQ(vlfs_image_data() != before, s.rebuilds);
    }
    // The end state is "base" emptied by the truncating open, "v" promoted with flags 1 and
    // "renamed" holding "abc" plus the appended "d". "x" and the cleared "w" are gone.
    const Bytes expected = buildImage(
        {hostFile("base", {}), hostFile("v", bytesOf("v"), 1), hostFile("renamed", bytesOf("abcd"))});
    EXPECT_EQ(currentImage(), expected);
}

TEST_F(RepackTest, OverlongKeyBlocksEveryRepackUntilItGoes) {
    const std::string longKey(240, 'k');
    // There are two ways out: remove the long key, or rename it to a 239-character name that
    // packs.
    const std::function<int()> recoveries[] = {
        [&] { return vlfs_remove(longKey.c_str()); },
        [&] { return vlfs_rename(longKey.c_str(), std::string(239, 'k').c_str()); },
    };
    for (const auto& recover : recoveries) {
        // Remounting makes the second recovery start from the same state as the first.
        SetUp();
        const Bytes before = currentImage();
        const uint8_t* data = vlfs_image_data();
        // The write is refused because the repack fails. The long key still stays in the map, and
        // dirty stays set.
        EXPECT_FALSE(vlfs_write_entire_file(longKey.c_str(), "long", 4));
        EXPECT_TRUE(gState->dirty);
        EXPECT_EQ(vlfs_rename("base", "moved"), -1) << "the move is done all the same";
        // "moved" is there and is removed, but the repack still fails, so the call reports -1.
        EXPECT_EQ(vlfs_remove("moved"), -1);
        EXPECT_FALSE(vlfs_write_entire_file("kept", "k", 1));
        VLFSFile* h = vlfs_fopen(longKey.c_str(), "r+");
        EXPECT_EQ(vlfs_getc(h), 'l') << "usable in memory";
        EXPECT_EQ(vlfs_fwrite("L", 1, 1, h), 1u);
        // This close reports failure because its written byte cannot be repacked.
        EXPECT_EQ(vlfs_fclose(h), -1);
        // The image is never replaced while the long key blocks repacking.
        EXPECT_EQ(vlfs_image_data(), data);
        EXPECT_EQ(currentImage(), before);
        EXPECT_TRUE(gState->dirty);

        // With the long key gone or renamed, the next repack succeeds and takes in every change
        // left waiting in the map.
        EXPECT_EQ(recover(), 0);
        EXPECT_FALSE(gState->dirty);
        std::vector<vlfs::HostFile> expected = {hostFile("kept", bytesOf("k"))};
        // After the rename there are two files, and the renamed one holds "lLng" from the
        // in-memory write. After the remove only "kept" is left. "base" is gone in both cases.
        if (gState->files.size() == 2) expected.push_back(hostFile(std::string(239, 'k'), bytesOf("lLng")));
        EXPECT_EQ(currentImage(), buildImage(expected));
    }
}

// The same files reached by different roads pack into the same bytes.
TEST_F(RepackTest, ImageDependsOnlyOnTheFiles) {
    // Three sequences of writes, renames and removes that end with the same three files.
    const std::function<void()> roads[] = {
        [] {
            EXPECT_TRUE(vlfs_write_entire_file("a", "one", 3));
            EXPECT_TRUE(vlfs_write_entire_file("baremetal/boot", "b", 1));
            EXPECT_TRUE(vlfs_write_entire_file("z/y", "zz", 2));
            EXPECT_EQ(vlfs_remove("base"), 0);
        },
        [] {
            EXPECT_EQ(vlfs_rename("base", "tmp"), 0);
            VLFSFile* h = vlfs_fopen("z/y", "w");
            EXPECT_EQ(vlfs_fwrite("zz", 1, 2, h), 2u);
            EXPECT_EQ(vlfs_fclose(h), 0);
            EXPECT_TRUE(vlfs_write_entire_file("a", "one", 3));
            EXPECT_EQ(vlfs_rename("tmp", "baremetal/boot"), 0);
            EXPECT_TRUE(vlfs_write_entire_file("baremetal/boot", "b", 1));
        },
        [] {
            VLFSFile* h = vlfs_fopen("baremetal/boot", "a+");
            EXPECT_EQ(vlfs_fwrite("b", 1, 1, h), 1u);
            EXPECT_EQ(vlfs_fclose(h), 0);
            EXPECT_TRUE(vlfs_write_entire_file("x", std::string(5000, 'x').data(), 5000));
            EXPECT_EQ(vlfs_rename("x", "a"), 0);
            EXPECT_TRUE(vlfs_write_entire_file("a", "one", 3));
            EXPECT_EQ(vlfs_rename("base", "z/y"), 0);
            EXPECT_TRUE(vlfs_write_entire_file("z/y", "zz", 2));
        },
    };
    const Bytes expected =
        buildImage({hostFile("a", bytesOf("one")), hostFile("baremetal/boot", bytesOf("b")),
                    hostFile("z/y", bytesOf("zz"))});
    for (const auto& road : roads) {
        // Remounts "base" before each road, so every road starts from the same files.
        SetUp();
        road();
        EXPECT_EQ(currentImage(), expected);
    }
}

}  // namespace
