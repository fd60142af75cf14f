// Image files on the host: imaging a directory into a file, and mounting an
// image file, each in one call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host_scratch.h"
#include "vlfs.h"

namespace {

using Files = std::map<std::string, Bytes>;

// Takes the host paths as fs::path and passes them to vlfs::write_image_to_path as strings,
// returning its verdict unchanged.
bool writeImage(const fs::path& directory, const fs::path& out) {
    return vlfs::write_image_to_path(directory.string(), out.string());
}

// Mounts the image file at this path through vlfs::load_image_from_path and returns whether that
// worked.
bool loadImage(const fs::path& file) { return vlfs::load_image_from_path(file.string()); }

// TearDown unmounts after every test so that no mount carries over into the next one, and each
// test gets a scratch directory of its own.
class ImageFilesTest : public ::testing::Test {
protected:
    void TearDown() override { vlfs_unmount(); }
    ScratchDir dir;
};

// The big file is 3 * 4096 + 17 = 12305 bytes, so it does not end on a 4096-byte boundary. The
// nested file, the dot file and the empty file cover the other shapes a tree can have. Paths
// inside the image are relative to the imaged directory, so the "tree/" prefix is gone.
TEST_F(ImageFilesTest, DirectoryRoundTripsThroughAnImageFile) {
    const Bytes big = patternBytes(3 * 4096 + 17);
    dir.put("tree/a/b/c.txt", bytesOf("c"));
    dir.put("tree/.hidden", bytesOf("hidden"));
    dir.put("tree/empty", {});
    dir.put("tree/big.bin", big);
    ASSERT_TRUE(writeImage(dir / "tree", dir / "out.img"));
    ASSERT_TRUE(loadImage(dir / "out.img"));
    EXPECT_EQ(contents("a/b/c.txt"), "c");
    EXPECT_EQ(contents(".hidden"), "hidden");
    EXPECT_EQ(contents("empty"), "");
    EXPECT_EQ(bytesOf(contents("big.bin")), big);
    // Only the four regular files become entries; the directories a and a/b add none of their own.
    EXPECT_EQ(filesOf(slurp(dir / "out.img")).size(), 4u);
}

// An empty directory gives exactly the bytes of an image built from no files, and that image still
// mounts.
TEST_F(ImageFilesTest, EmptyDirectoryGivesTheEmptyImage) {
    fs::create_directory(dir / "tree");
    ASSERT_TRUE(writeImage(dir / "tree", dir / "out.img"));
    EXPECT_EQ(slurp(dir / "out.img"), buildImage({}));
    ASSERT_TRUE(loadImage(dir / "out.img"));
    EXPECT_TRUE(vlfs_is_mounted());
}

// Each failing source is tried against an output that does not exist yet and against one that
// does. Neither output may be created or changed.
TEST_F(ImageFilesTest, DirectoryThatCannotBeImagedLeavesTheOutputAlone) {
    dir.put("not-a-directory", bytesOf("f"));
    dir.put("existing.img", bytesOf("previous"));
    for (const char* source : {"missing", "not-a-directory"}) {
        SCOPED_TRACE(source);
        EXPECT_FALSE(writeImage(dir / source, dir / "new.img"));
        EXPECT_FALSE(writeImage(dir / source, dir / "existing.img"));
    }
    EXPECT_FALSE(fs::exists(dir / "new.img"));
    EXPECT_EQ(slurp(dir / "existing.img"), bytesOf("previous"));
}

// An output whose directory is missing fails without that directory being created. /dev/full,
// where the host has it, refuses every write, so the image cannot be written there either.
TEST_F(ImageFilesTest, OutputThatCannotBeWrittenFails) {
    dir.put("tree/f", bytesOf("f"));
    EXPECT_FALSE(writeImage(dir / "tree", dir / "missing/out.img"));
    EXPECT_FALSE(fs::exists(dir / "missing"));
    if (fs::exists("/dev/full")) {
        EXPECT_FALSE(writeImage(dir / "tree", "/dev/full"));
    }
}

// Both directory builders say why they refused, naming the host file
// involved, and give the same reason for the same tree.
TEST_F(ImageFilesTest, RefusalsNameTheFileAndTheLimit) {
    // Without its root, "fits" gives an image path of 232 + "/x/file" = 239 bytes, which is the
    // limit. "long" gives 232 + "/xy/file" = 240 bytes, one byte over.
    const std::string name(232, 'n');
    dir.put("fits/" + name + "/x/file", bytesOf("f"));  // image path of 239 bytes
    const fs::path tooLong = dir.put("long/" + name + "/xy/file", bytesOf("f"));
    const struct {
        const char* root;
        std::string path;  // empty: the tree packs
        std::string reason;
    } cases[] = {
        {"fits", "", ""},
        {"long", tooLong.string(), "its image path is 240 bytes; an image path holds at most 239"},
        {"missing", (dir / "missing").string(), "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        // The in-memory builder and the streaming writer walk the same tree. Each fills its own
        // DirectoryFailure, and the two must agree on the path and the reason. For "fits" both
        // succeed and both stay empty.
        vlfs::DirectoryFailure inMemory, streamed;
        Bytes image;
        const bool built =
            vlfs::build_image_from_directory((dir / c.root).string(), {}, &image, nullptr, &inMemory);
        const bool written =
            vlfs::write_image_to_path((dir / c.root).string(), {}, (dir / "out.img").string(), &streamed);
        EXPECT_EQ(built, c.path.empty());
        EXPECT_EQ(written, c.path.empty());
        EXPECT_EQ(inMemory.path, c.path);
        EXPECT_EQ(inMemory.reason, c.reason);
        EXPECT_EQ(streamed.path, c.path);
        EXPECT_EQ(streamed.reason, c.reason);
    }
    // Measured, never read: a sparse file costs neither disk nor time.
    fs::resize_file(dir.put("big/file", {}), uint64_t(4) << 30);
    vlfs::DirectoryFailure why;
    EXPECT_FALSE(vlfs::write_image_to_path((dir / "big").string(), {}, (dir / "out.img").string(), &why));
    EXPECT_EQ(why.path, (dir / "big/file").string());
    EXPECT_EQ(why.reason, "4 GiB or larger; an image holds smaller files only");
    // When the tree packs but the output's directory is missing, the failure names the output
    // path, not a file of the tree.
    EXPECT_FALSE(
        vlfs::write_image_to_path((dir / "fits").string(), {}, (dir / "no/dir/out.img").string(), &why));
    EXPECT_EQ(why.path, (dir / "no/dir/out.img").string());
    EXPECT_EQ(why.reason, "No such file or directory");
}

// The limits a change through the flat interface can meet, asked before it
// is made.
TEST_F(ImageFilesTest, CheckImagePathGivesTheLimitAPathPasses) {
    // A leading or trailing slash does not count toward the 239 bytes. "a/.." and "" resolve to no
    // name and are refused.
    const struct {
        std::string path;
        uint64_t size;
        std::string reason;  // empty: storable
    } cases[] = {
        {"a/b", 10, ""},
        {"/" + std::string(239, 'p') + "/", 0, ""},
        {std::string(240, 'p'), 0, "its image path is 240 bytes; an image path holds at most 239"},
        {"a/..", 0, "names no file (an image path needs a name)"},
        {"", 0, "names no file (an image path needs a name)"},
        {"f", uint64_t(4) << 30, "4 GiB or larger; an image holds smaller files only"},
        {"f", (uint64_t(4) << 30) - 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 20));
        // The reason starts as "unchanged", so the test can see that a path that passes leaves the
        // reason unwritten.
        std::string reason = "unchanged";
        EXPECT_EQ(vlfs::check_image_path(c.path, c.size, &reason), c.reason.empty());
        EXPECT_EQ(reason, c.reason.empty() ? "unchanged" : c.reason);
    }
    // A null reason pointer is accepted, and "/" still names no file.
    EXPECT_FALSE(vlfs::check_image_path("/", 0, nullptr));
}

// The old output is 100000 bytes, far longer than the new image. Afterwards the file must hold
// only the image, with no old tail left behind.
TEST_F(ImageFilesTest, OutputOverALongerFileHoldsExactlyTheImage) {
    dir.put("tree/f", bytesOf("f"));
    dir.put("out.img", patternBytes(100000));
    ASSERT_TRUE(writeImage(dir / "tree", dir / "out.img"));
    EXPECT_EQ(slurp(dir / "out.img"), buildImage({hostFile("f", bytesOf("f"))}));
}

// The earlier out.img inside the tree shows up as an entry of the new image with its old bytes. So
// the walk reads it before the output is replaced.
TEST_F(ImageFilesTest, OutputInsideTheDirectoryIsTakenAsAnInputFirst) {
    dir.put("tree/f", bytesOf("f"));
    dir.put("tree/out.img", bytesOf("earlier image"));
    ASSERT_TRUE(writeImage(dir / "tree", dir / "tree/out.img"));
    const Files files = filesOf(slurp(dir / "tree/out.img"));
    EXPECT_EQ(files.at("out.img"), bytesOf("earlier image"));
    EXPECT_EQ(files.at("f"), bytesOf("f"));
}

// secret has no permission bits, and out is opened to everyone, so only the unreadable input can
// make the write fail. The check runs unprivileged because a privileged process could read the
// file despite its bits.
TEST_F(ImageFilesTest, UnreadableFileLeavesTheOutputAlone) {
    dir.put("tree/f", bytesOf("f"));
    fs::permissions(dir.put("tree/secret", bytesOf("s")), fs::perms::none);
    const fs::path out = dir.put("out.img", bytesOf("previous"));
    fs::permissions(out, fs::perms::all);
    EXPECT_UNPRIVILEGED([&] {
        return childCheck(!writeImage(dir / "tree", out), "result false") &&
               childCheck(slurp(out) == bytesOf("previous"), "output untouched");
    });
}

// Loading that fails keeps the earlier mount, its files and its bytes.
TEST_F(ImageFilesTest, FailedLoadsKeepTheEarlierMount) {
    dir.put("tree/kept", bytesOf("kept"));
    ASSERT_TRUE(writeImage(dir / "tree", dir / "good.img"));
    ASSERT_TRUE(loadImage(dir / "good.img"));
    // The mounted bytes are copied before any bad load is tried, so each failure can be compared
    // against them.
    const Bytes before(vlfs_image_data(), vlfs_image_data() + vlfs_image_size());

    dir.put("empty.img", {});
    dir.put("junk.img", patternBytes(5000));
    // The bad inputs are a zero-byte file, 5000 bytes that are not an image, a missing file and a
    // directory.
    for (const char* bad : {"empty.img", "junk.img", "missing.img", "tree"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(loadImage(dir / bad));
        EXPECT_EQ(contents("kept"), "kept");
        EXPECT_EQ(Bytes(vlfs_image_data(), vlfs_image_data() + vlfs_image_size()), before);
    }
}

// A file registered on top of the first image goes away too: the second load replaces the whole
// mount.
TEST_F(ImageFilesTest, SecondImageReplacesTheFirstWhole) {
    dir.put("one/first", bytesOf("1"));
    dir.put("two/second", bytesOf("2"));
    ASSERT_TRUE(writeImage(dir / "one", dir / "one.img"));
    ASSERT_TRUE(writeImage(dir / "two", dir / "two.img"));
    ASSERT_TRUE(loadImage(dir / "one.img"));
    ASSERT_TRUE(vlfs_register_virtual_file("virtual", "v", 1));
    ASSERT_TRUE(loadImage(dir / "two.img"));
    EXPECT_EQ(contents("second"), "2");
    EXPECT_EQ(contents("first"), "<none>");
    EXPECT_EQ(contents("virtual"), "<none>");
}

}  // namespace
