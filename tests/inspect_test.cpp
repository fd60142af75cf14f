// check_image, inspect_image and read_image_files: the loader's verdict on
// image bytes, in words, as data and as the files in place, without mounting.
#include <gtest/gtest.h>

#include <functional>

#include "test_images.h"
#include "vlfs.h"

namespace {

// The three-file image used throughout: baremetal/kernel (5000 bytes,
// clusters 2 and 3), a.txt (empty), docs/x (10 bytes, cluster 4). The table
// is at byte 512, entry i at 1024 + 256 * i, cluster 2 at 2048; 14336 bytes.
Bytes threeFiles() {
    // The files are given out of order. The builder puts the bootstrap path baremetal/kernel
    // first, then a.txt, then docs/x, which is the entry order kEntry0 to kEntry2 below assume.
    return buildImage({hostFile("docs/x", patternBytes(10)), hostFile("a.txt", {}),
                       hostFile("baremetal/kernel", patternBytes(5000))});
}

// kSize and kFirst are the offsets, inside a 256-byte entry, of the file's size word and of its
// first-cluster word.
constexpr uint64_t kEntry0 = 1024, kEntry1 = 1280, kEntry2 = 1536;
constexpr uint64_t kSize = 244, kFirst = 240;

// Each case damages a fresh threeFiles() image and gives the exact text the rejection must carry.
struct RejectCase {
    const char* what;
    std::function<void(Bytes*)> damage;
    const char* reason;
};

// Worked numbers, using the 512-byte blocks and 4096-byte clusters of threeFiles(). For "table",
// blocks 1 to 100 end at (1 + 100) * 512 = 51712. For "data", block 100 starts at 100 * 512 =
// 51200. In "cluster count", one table block of 512 bytes holds 128 four-byte entries, and 200
// clusters need 202 because data clusters start at 2. For "beyond image", cluster 7 starts at 2048
// + 5 * 4096 = 22528, and its 10 bytes end at 22538.
const RejectCase kRejects[] = {
    {"empty", [](Bytes* b) { b->clear(); }, "the image is 0 bytes, shorter than the 68-byte superblock"},
    {"truncated", [](Bytes* b) { b->resize(67); },
     "the image is 67 bytes, shorter than the 68-byte superblock"},
    {"magic", [](Bytes* b) { (*b)[2] = 'X'; }, "bad magic at byte 2 (not a VLFS32 image)"},
    {"magic padding", [](Bytes* b) { (*b)[7] = 1; }, "bad magic at byte 7 (not a VLFS32 image)"},
    {"version", [](Bytes* b) { setWord(b, sb::kVersion, 2); },
     "format version 2 is not supported (only version 1 is)"},
    {"block size", [](Bytes* b) { setWord(b, sb::kBlockSize, 0); }, "the superblock's block size is 0"},
    {"cluster size", [](Bytes* b) { setWord(b, sb::kBlocksPerCluster, 0); },
     "the superblock's blocks per cluster is 0"},
    {"table", [](Bytes* b) { setWord(b, sb::kAllocTableBlocks, 100); },
     "allocation table (block 1, 100 blocks of 512 bytes) ends at byte 51712, beyond the image's 14336 "
     "bytes"},
    {"table past 2^64",
     [](Bytes* b) {
         // With the start, the count and the block size all at 0xFFFFFFFF, the table's end, about
         // 2^33 blocks of about 2^32 bytes, passes 2^64. The reason must say so instead of
         // printing a wrapped number.
         for (uint64_t field : {sb::kBlockSize, sb::kAllocTableStart, sb::kAllocTableBlocks}) {
             setWord(b, field, 0xFFFFFFFF);
         }
     },
     "allocation table (block 4294967295, 4294967295 blocks of 4294967295 bytes) ends past byte 2^64, beyond "
     "the "
     "image's 14336 bytes"},
    {"directory", [](Bytes* b) { b->resize(1500); },
     "directory (block 2, 2 blocks of 512 bytes) ends at byte 2048, beyond the image's 1500 bytes"},
    {"data", [](Bytes* b) { setWord(b, sb::kDataStart, 100); },
     "data area (block 100) starts at byte 51200, beyond the image's 14336 bytes"},
    {"cluster count", [](Bytes* b) { setWord(b, sb::kClusterCount, 200); },
     "allocation table holds 128 entries, fewer than the 202 that 200 clusters need"},
    {"chain ends", [](Bytes* b) { setWord(b, kEntry2 + kSize, 10000); },
     "entry 2 (docs/x): chain ends at cluster 4 after 4096 of 10000 bytes"},
    {"link 0", [](Bytes* b) { setWord(b, 512 + 4 * 2, 0); },
     "entry 0 (baremetal/kernel): chain breaks at cluster 2 (its link is 0) after 4096 of 5000 bytes"},
    {"link 1", [](Bytes* b) { setWord(b, 512 + 4 * 2, 1); },
     "entry 0 (baremetal/kernel): chain reaches cluster 1, below 2, the first data cluster, after 4096 of "
     "5000 "
     "bytes"},
    {"first cluster 0", [](Bytes* b) { setWord(b, kEntry1 + kSize, 10); },
     "entry 1 (a.txt): first cluster 0 is below 2, the first data cluster, for a file of 10 bytes"},
    {"beyond table", [](Bytes* b) { setWord(b, kEntry2 + kFirst, 500); },
     "entry 2 (docs/x): cluster 500 after 0 of 10 bytes lies beyond the allocation table's 128 entries"},
    {"beyond image", [](Bytes* b) { setWord(b, kEntry2 + kFirst, 7); },
     "entry 2 (docs/x): cluster 7 after 0 of 10 bytes ends at byte 22538, beyond the image's 14336 bytes"},
    {"control bytes in name", [](Bytes* b) { (*b)[kEntry2 + 4] = '\n', setWord(b, kEntry2 + kSize, 5000); },
     "entry 2 (docs\\x0ax): chain ends at cluster 4 after 4096 of 5000 bytes"},
};

// A null pointer stands for the empty image. The check and the mount must agree on every case.
TEST(CheckImage, SaysWhichCheckFailedWithTheNumbers) {
    for (const RejectCase& c : kRejects) {
        SCOPED_TRACE(c.what);
        Bytes image = threeFiles();
        c.damage(&image);
        std::string reason;
        EXPECT_FALSE(vlfs::check_image(image, &reason));
        EXPECT_EQ(reason, c.reason);
        // The verdict is the mount's own.
        EXPECT_FALSE(vlfs_mount_image(image.empty() ? nullptr : image.data(), image.size()));
    }
}

// Entries sit at 1024 + 256 * i, so entry 0 ends at 1280, entry 1 at 1536 and entry 2 at 1792.
// Entry 2 is the first that does not fit in 1536 bytes.
TEST(CheckImage, EntryBeyondTheImage) {
    Bytes image = buildImage({hostFile("a.txt", {})});  // 1536 bytes, entry 0 at 1024
    setWord(&image, sb::kFileCount, 6);
    std::string reason;
    EXPECT_FALSE(vlfs::check_image(image, &reason));
    EXPECT_EQ(reason, "entry 2 of 6 ends at byte 1792, beyond the image's 1536 bytes");
}

// Trailing bytes are allowed. On success the reason is left alone, a null reason is fine, and
// nothing gets mounted.
TEST(CheckImage, AcceptsWhatMountsAndLeavesTheReasonAlone) {
    Bytes image = threeFiles();
    image.resize(image.size() + 100);  // trailing bytes are part of a valid image
    std::string reason = "untouched";
    EXPECT_TRUE(vlfs::check_image(image, &reason));
    EXPECT_EQ(reason, "untouched");
    EXPECT_TRUE(vlfs::check_image(buildImage({}), nullptr));
    EXPECT_FALSE(vlfs_is_mounted());  // checking never mounts
}

// The image is 4 blocks of 512 bytes plus 3 clusters of 4096 bytes: 2048 + 12288 = 14336. The
// kernel takes two of those clusters and docs/x one, while the empty a.txt has first cluster 0.
TEST(InspectImage, ReportsSuperblockAndEntriesInDirectoryOrder) {
    vlfs::ImageInfo info;
    ASSERT_TRUE(vlfs::inspect_image(threeFiles(), &info, nullptr));
    EXPECT_EQ(info.imageSize, 14336u);
    EXPECT_EQ(info.magic, std::string("VLFS32\0\0", 8));
    EXPECT_EQ(info.version, 1u);
    EXPECT_EQ(info.blockSize, 512u);
    EXPECT_EQ(info.blocksPerCluster, 8u);
    EXPECT_EQ(info.allocTableStart, 1u);
    EXPECT_EQ(info.allocTableBlocks, 1u);
    EXPECT_EQ(info.directoryStart, 2u);
    EXPECT_EQ(info.directoryBlocks, 2u);
    EXPECT_EQ(info.dataStart, 4u);
    EXPECT_EQ(info.clusterCount, 3u);
    EXPECT_EQ(info.fileCount, 3u);
    ASSERT_EQ(info.entries.size(), 3u);
    const struct {
        const char* path;
        uint32_t firstCluster, size;
    } expected[] = {{"baremetal/kernel", 2, 5000}, {"a.txt", 0, 0}, {"docs/x", 4, 10}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(info.entries[i].path, expected[i].path);
        EXPECT_EQ(info.entries[i].firstCluster, expected[i].firstCluster);
        EXPECT_EQ(info.entries[i].size, expected[i].size);
        EXPECT_TRUE(info.entries[i].served);
    }
}

TEST(InspectImage, MarksSkippedAndReplacedEntriesAsNotServed) {
    // Written by hand: the builder never writes such names.
    RawImage raw(512, 8, 1, 1, 2, 2, 4, 2, 4, 4 * 512 + 2 * 4096);
    // "a//b" resolves to "a/b", and entry 2 of the same name replaces it, so entry 0 is reported
    // with its own flags but is not served.
    raw.setEntry(0, "a//b", 2, 3, 7);
    raw.setEntry(1, "/", 0, 99);  // names nothing: skipped, never checked
    raw.setEntry(2, "a/b", 3, 2);
    raw.setEntry(3, "c", 0, 0);
    // A link of 0xFFFFFFFF ends the chain, so clusters 2 and 3 each hold a whole file.
    raw.setLink(2, 0xFFFFFFFF);
    raw.setLink(3, 0xFFFFFFFF);
    vlfs::ImageInfo info;
    ASSERT_TRUE(vlfs::inspect_image(raw.bytes, &info, nullptr));
    ASSERT_EQ(info.entries.size(), 4u);
    EXPECT_EQ(info.entries[0].path, "a/b");
    EXPECT_EQ(info.entries[0].flags, 7u);
    EXPECT_FALSE(info.entries[0].served);
    EXPECT_EQ(info.entries[1].path, "");
    EXPECT_FALSE(info.entries[1].served);
    EXPECT_TRUE(info.entries[2].served);
    EXPECT_TRUE(info.entries[3].served);
}

// a.txt gets size 10 while keeping first cluster 0. The superblock and entries 0 and 1 are kept,
// but entry 0, though valid itself, is not marked served.
TEST(InspectImage, OnRejectionKeepsWhatWasReadUpToTheFailingEntry) {
    Bytes image = threeFiles();
    setWord(&image, kEntry1 + kSize, 10);
    vlfs::ImageInfo info;
    std::string reason;
    EXPECT_FALSE(vlfs::inspect_image(image, &info, &reason));
    EXPECT_TRUE(info.haveSuperblock);
    EXPECT_EQ(info.fileCount, 3u);
    ASSERT_EQ(info.entries.size(), 2u);
    EXPECT_EQ(info.entries[1].path, "a.txt");
    EXPECT_FALSE(info.entries[0].served);
    EXPECT_NE(reason.find("entry 1 (a.txt)"), std::string::npos);
}

}  // namespace

namespace {

// The bytes of a file read in place, joined.
Bytes joinedPieces(const vlfs::ImageFileBytes& file) {
    Bytes out;
    for (const vlfs::ImageBytes& piece : file.pieces)
        out.insert(out.end(), piece.data, piece.data + piece.size);
    return out;
}

// Every piece must point inside the image buffer. The kernel's clusters 2 and 3 are adjacent, so
// they come out as one piece, and the empty a.txt has none.
TEST(ReadImageFiles, HandsOutEveryServedFileInPlace) {
    const Bytes image = threeFiles();
    std::vector<vlfs::ImageFileBytes> files;
    ASSERT_TRUE(vlfs::read_image_files(image, &files, nullptr));
    ASSERT_EQ(files.size(), 3u);
    const struct {
        const char* path;
        Bytes data;
        size_t pieces;
    } expected[] = {
        {"baremetal/kernel", patternBytes(5000), 1}, {"a.txt", {}, 0}, {"docs/x", patternBytes(10), 1}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(files[i].path, expected[i].path);
        EXPECT_EQ(files[i].size, expected[i].data.size());
        EXPECT_EQ(joinedPieces(files[i]), expected[i].data);
        EXPECT_EQ(files[i].pieces.size(), expected[i].pieces);  // adjacent clusters joined
        for (const vlfs::ImageBytes& piece : files[i].pieces) {
            EXPECT_GE(piece.data, image.data());
            EXPECT_LE(piece.data + piece.size, image.data() + image.size());
        }
    }
}

// f is 4096 bytes from cluster 3 plus 100 from cluster 2, so 4196 bytes in two pieces, since the
// chain runs backwards. "./g" resolves to "g" and replaces entry 0, so g gets flags 9 and the
// bytes "new".
TEST(ReadImageFiles, FollowsChainsAndServesTheLastEntryOfAName) {
    // Written by hand: "f" runs from cluster 3 back to cluster 2, and "g" is
    // replaced by a later entry of the same name.
    RawImage raw(512, 8, 1, 1, 2, 2, 4, 3, 3, 4 * 512 + 3 * 4096);
    const Bytes first = patternBytes(4096, 3), second = patternBytes(100, 5);
    raw.setClusterBytes(3, first);
    raw.setClusterBytes(2, second);
    raw.setClusterBytes(4, bytesOf("new"));
    raw.setEntry(0, "g", 2, 10, 1);
    raw.setEntry(1, "f", 3, 4196, 2);
    raw.setEntry(2, "./g", 4, 3, 9);
    raw.setLink(3, 2);
    raw.setLink(2, 0xFFFFFFFF);
    raw.setLink(4, 0xFFFFFFFF);
    std::vector<vlfs::ImageFileBytes> files;
    ASSERT_TRUE(vlfs::read_image_files(raw.bytes, &files, nullptr));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].path, "f");
    EXPECT_EQ(files[0].flags, 2u);
    EXPECT_EQ(files[0].pieces.size(), 2u);
    Bytes f = first;
    f.insert(f.end(), second.begin(), second.end());
    EXPECT_EQ(joinedPieces(files[0]), f);
    EXPECT_EQ(files[1].path, "g");
    EXPECT_EQ(files[1].flags, 9u);
    EXPECT_EQ(joinedPieces(files[1]), bytesOf("new"));
}

// A refusal must neither clear the output vector nor add to it: its one earlier element stays.
TEST(ReadImageFiles, RejectsWhatTheLoaderRejectsWithItsReason) {
    for (const RejectCase& c : kRejects) {
        SCOPED_TRACE(c.what);
        Bytes image = threeFiles();
        c.damage(&image);
        std::vector<vlfs::ImageFileBytes> files(1);
        std::string reason;
        EXPECT_FALSE(vlfs::read_image_files(image, &files, &reason));
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(files.size(), 1u);
    }
}

}  // namespace
