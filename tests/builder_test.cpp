// The image builder: layout byte for byte, order, refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "image/layout.h"
#include "test_images.h"
#include "vlfs_host.hpp"

namespace {

// The table value that ends a chain; built images also store it as the links of table entries 0
// and 1.
const uint32_t kEnd = 0xFFFFFFFFu;

// Offset of directory entry `index` in a built image.
uint64_t entryOffset(const Bytes& image, uint32_t index) {
    // Directory start block times 512, plus 256 bytes per entry: with the directory at block 2,
    // entry 1 lies at 1024 + 256 = 1280.
    return uint64_t(word(image, sb::kDirectoryStart)) * 512 + 256ull * index;
}

// The name stored in entry `index`, up to its first zero byte.
std::string entryName(const Bytes& image, uint32_t index) {
    const uint64_t at = entryOffset(image, index);
    std::string name;
    // At most 240 name bytes are read; image.at throws instead of reading past the image's end.
    for (uint64_t i = at; i < at + 240 && image.at(i) != 0; ++i) name.push_back(char(image[i]));
    return name;
}

std::vector<std::string> entryNames(const Bytes& image) {
    std::vector<std::string> names;
    // One name per entry, up to the file count stored in the superblock, in directory order.
    for (uint32_t i = 0; i < word(image, sb::kFileCount); ++i) names.push_back(entryName(image, i));
    return names;
}

uint32_t firstCluster(const Bytes& image, uint32_t index) {
    // The first cluster is the word at byte 240 of an entry; an empty file stores 0 there.
    return word(image, entryOffset(image, index) + 240);
}

// The table starts at block 1 (byte 512) with four bytes per cluster number, so cluster 3's link
// sits at byte 524.
uint32_t tableLink(const Bytes& image, uint32_t cluster) { return word(image, 512 + 4ull * cluster); }

bool allZero(const Bytes& image, uint64_t from, uint64_t to) {
    // Covers the half-open range from `from` up to, not including, `to`.
    return std::all_of(image.begin() + from, image.begin() + to, [](uint8_t b) { return b == 0; });
}

// Index of the first byte where `a` and `b` differ, or -1 when they are equal.
long long firstDifference(const Bytes& a, const Bytes& b) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        if (a[i] != b[i]) return (long long)i;
    }
    // When one is a prefix of the other, they first differ at the shorter length.
    return a.size() == b.size() ? -1 : (long long)common;
}

void put(Bytes* image, uint64_t at, const Bytes& data) {
    // Overwrites in place; the caller must have sized the image to hold at plus data.size() bytes.
    std::copy(data.begin(), data.end(), image->begin() + at);
}

void putName(Bytes* image, uint64_t at, const std::string& name) { put(image, at, bytesOf(name)); }

const Bytes kSentinel = {0xDE, 0xAD, 0xBE, 0xEF};

TEST(Builder, WritesTheThreeFileExampleByteForByte) {
    const Bytes kernel = patternBytes(5000, 3);
    const Bytes docs = bytesOf("0123456789");
    const Bytes image =
        buildImage({hostFile("a.txt", {}), hostFile("baremetal/kernel", kernel), hostFile("docs/x", docs)});

    // The same image assembled here field by field.
    Bytes expected(14336, 0);
    putName(&expected, 0, "VLFS32");
    // One table block at 1 and two directory blocks from 2 put the data at block 4; three clusters
    // and three files.
    const uint32_t fields[] = {1, 512, 8, 1, 1, 2, 2, 4, 3, 3};  // version .. fileCount
    for (int i = 0; i < 10; ++i) setWord(&expected, 8 + 4 * i, fields[i]);
    // The 5000-byte kernel takes clusters 2 and 3, so 2 links to 3; docs takes cluster 4 alone.
    const uint32_t links[] = {kEnd, kEnd, 3, kEnd, kEnd};
    for (int k = 0; k < 5; ++k) setWord(&expected, 512 + 4 * k, links[k]);
    putName(&expected, 1024, "baremetal/kernel");
    setWord(&expected, 1024 + 240, 2);
    setWord(&expected, 1024 + 244, 5000);
    putName(&expected, 1280, "a.txt");
    putName(&expected, 1536, "docs/x");
    setWord(&expected, 1536 + 240, 4);
    setWord(&expected, 1536 + 244, 10);
    // Cluster 2 starts at data block 4, byte 2048, and each cluster is 8 blocks of 4096 bytes, so
    // cluster 4 starts at 2048 + 2 * 4096 = 10240.
    put(&expected, 2048, kernel);  // clusters 2 and 3 back to back
    put(&expected, 10240, docs);

    // Four header blocks plus three clusters of eight blocks: 28 * 512 = 14336.
    ASSERT_EQ(image.size(), 14336u);
    EXPECT_EQ(firstDifference(image, expected), -1);

    // The same facts, spelled out.
    EXPECT_EQ(std::memcmp(image.data(), "VLFS32\0\0", 8), 0);
    EXPECT_EQ(word(image, sb::kDataStart), 4u);
    EXPECT_EQ(entryNames(image), (std::vector<std::string>{"baremetal/kernel", "a.txt", "docs/x"}));
    // The empty a.txt, sorted second, keeps first cluster 0.
    EXPECT_EQ(firstCluster(image, 1), 0u);
    EXPECT_TRUE(allZero(image, 48, 512));     // reserved and the rest of block 0
    EXPECT_TRUE(allZero(image, 532, 1024));   // table block after 5 entries
    EXPECT_TRUE(allZero(image, 1792, 2048));  // the fourth entry slot
    // The kernel's last 904 bytes begin cluster 3, at byte 6144.
    EXPECT_TRUE(std::equal(kernel.begin() + 4096, kernel.end(), image.begin() + 6144));
    EXPECT_TRUE(allZero(image, 6144 + 904, 10240));  // tail of cluster 3
    EXPECT_TRUE(allZero(image, 10250, 14336));
}

TEST(Builder, EmptyListGivesTheSmallestImage) {
    // The sentinel must be replaced, not appended to, when the build succeeds.
    Bytes image = kSentinel;
    ASSERT_TRUE(vlfs::build_image_from_files({}, &image));
    // Block 0 holds the superblock and block 1 a table with only entries 0 and 1; there are no
    // directory blocks and no clusters.
    ASSERT_EQ(image.size(), 1024u);
    EXPECT_EQ(std::memcmp(image.data(), "VLFS32\0\0", 8), 0);
    const uint32_t fields[] = {1, 512, 8, 1, 1, 2, 0, 2, 0, 0};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(word(image, 8 + 4 * i), fields[i]) << "field at " << 8 + 4 * i;
    EXPECT_EQ(tableLink(image, 0), kEnd);
    EXPECT_EQ(tableLink(image, 1), kEnd);
    EXPECT_TRUE(allZero(image, 48, 512));
    // Bytes 512 to 520 hold the two end marks; the rest of the table block is zero.
    EXPECT_TRUE(allZero(image, 520, 1024));
}

TEST(Builder, GivesEachFileCeilSizeOverClusterClusters) {
    struct Case {
        size_t size;
        uint32_t clusters;
    };
    // Sizes on both sides of the 4096-byte cluster: 4096 fits in one cluster, 4097 needs two.
    const Case cases[] = {{1, 1}, {4095, 1}, {4096, 1}, {4097, 2}, {8192, 2}, {8193, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const Bytes data = patternBytes(c.size);
        const Bytes image = buildImage({hostFile("f", data)});
        ASSERT_EQ(word(image, sb::kClusterCount), c.clusters);
        // Blocks up to the data start plus eight blocks per cluster.
        EXPECT_EQ(image.size(), (word(image, sb::kDataStart) + 8ull * c.clusters) * 512);
        EXPECT_EQ(firstCluster(image, 0), 2u);
        EXPECT_EQ(word(image, entryOffset(image, 0) + 244), c.size);
        for (uint32_t k = 0; k < c.clusters; ++k) {
            // A file's chain is consecutive: cluster 2 + k links to 3 + k, and the last cluster to
            // the end mark.
            EXPECT_EQ(tableLink(image, 2 + k), k + 1 == c.clusters ? kEnd : 3 + k);
        }
        const uint64_t data0 = word(image, sb::kDataStart) * 512ull;
        EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin() + data0));
        // The unused tail of the last cluster is zero.
        EXPECT_TRUE(allZero(image, data0 + c.size, image.size()));
    }
}

TEST(Builder, EmptyFilesTakeNoCluster) {
    const Bytes image =
        buildImage({hostFile("c", patternBytes(10)), hostFile("b", {}), hostFile("a", patternBytes(5000))});
    // The 10-byte file takes one cluster and the 5000-byte file two; the empty file takes none.
    EXPECT_EQ(word(image, sb::kClusterCount), 3u);
    EXPECT_EQ(entryNames(image), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(firstCluster(image, 0), 2u);
    EXPECT_EQ(firstCluster(image, 1), 0u);
    EXPECT_EQ(word(image, entryOffset(image, 1) + 244), 0u);
    EXPECT_EQ(firstCluster(image, 2), 4u);  // the number the empty file did not take
}

TEST(Builder, WritesSizeFlagsAndZeroReserved) {
    // The flags word is stored unchanged at entry byte 248; byte 252 stays zero.
    const Bytes image = buildImage({hostFile("x", patternBytes(300), 0xA5C30001u)});
    const uint64_t at = entryOffset(image, 0);
    EXPECT_EQ(word(image, at + 244), 300u);
    EXPECT_EQ(word(image, at + 248), 0xA5C30001u);
    EXPECT_EQ(word(image, at + 252), 0u);
}

TEST(Builder, OrdersBootstrapPathsFirstThenByUnsignedBytes) {
    struct Case {
        std::vector<std::string> given;
        std::vector<std::string> expected;
    };
    // In each expected list, paths that start with a bootstrap prefix come first, then the rest by
    // unsigned byte value, so uppercase sorts before lowercase and bytes of 0x80 and above sort
    // after "z".
    const Case cases[] = {
        {{"kernel.bin", "baremetal/z", "Velloran.app/Contents/BareMetal/a"},
         {"Velloran.app/Contents/BareMetal/a", "baremetal/z", "kernel.bin"}},
        {{"a0", "a/b", "a"}, {"a", "a/b", "a0"}},
        {{"b", "a", "B"}, {"B", "a", "b"}},
        // Only the exact prefixes count, and a path equal to one does.
        // "-" and "!" sort before "/", so only the prefix test puts them after.
        {{"zz", "BareMetal/x", "baremetal-x", "baremetal", "x/baremetal/y", "baremetal/"},
         {"baremetal/", "BareMetal/x", "baremetal", "baremetal-x", "x/baremetal/y", "zz"}},
        {{"a", "velloran.app/Contents/BareMetal/a", "Velloran.app/Contents/BareMetal!",
          "Velloran.app/Contents/BareMetal/", "Velloran.app/Contents/baremetal/a"},
         {"Velloran.app/Contents/BareMetal/", "Velloran.app/Contents/BareMetal!",
          "Velloran.app/Contents/baremetal/a", "a", "velloran.app/Contents/BareMetal/a"}},
        {{"\xC3\xA9", "z", "baremetal/\xC3\xA9", "baremetal/z"},
         {"baremetal/z", "baremetal/\xC3\xA9", "z", "\xC3\xA9"}},
    };
    for (const Case& c : cases) {
        std::vector<vlfs::HostFile> files;
        for (const std::string& p : c.given) files.push_back(hostFile(p, bytesOf(p)));
        const Bytes image = buildImage(files);
        EXPECT_EQ(entryNames(image), c.expected);
        // Clusters follow directory order.
        EXPECT_EQ(firstCluster(image, 0), 2u);
        // Every path here has a nonempty body, so the first two entries take clusters 2 and 3.
        EXPECT_EQ(firstCluster(image, 1), 3u);
    }
}

TEST(Builder, SameBytesForAnyOrderOfDistinctPaths) {
    std::vector<vlfs::HostFile> files = {hostFile("m", patternBytes(5000, 1)),
                                         hostFile("baremetal/b", bytesOf("b")), hostFile("a", {}),
                                         hostFile("z/y", patternBytes(9000, 2), 7)};
    const Bytes first = buildImage(files);
    // next_permutation starts from the order sorted by the same comparison, so the loop visits all
    // 24 orders of the four paths.
    std::sort(files.begin(), files.end(),
              [](const vlfs::HostFile& a, const vlfs::HostFile& b) { return a.path < b.path; });
    // A do-while loop, so the sorted order itself is also built and compared.
    do {
        EXPECT_EQ(firstDifference(buildImage(files), first), -1);
    } while (std::next_permutation(
        files.begin(), files.end(),
        [](const vlfs::HostFile& a, const vlfs::HostFile& b) { return a.path < b.path; }));
}

TEST(Builder, KeepsBothFilesOfADuplicatePath) {
    // Duplicates are not merged: each keeps its own entry and its own cluster.
    const Bytes image = buildImage({hostFile("a", bytesOf("one")), hostFile("a", bytesOf("two"))});
    EXPECT_EQ(entryNames(image), (std::vector<std::string>{"a", "a"}));
    EXPECT_EQ(word(image, sb::kClusterCount), 2u);
}

TEST(Builder, LeavesTheCallersListAsItWas) {
    const std::vector<vlfs::HostFile> files = {hostFile("z", bytesOf("zz"), 3),
                                               hostFile("baremetal/a", bytesOf("a")), hostFile("m", {})};
    // The builder's ordering must not reorder or change the caller's vector.
    const std::vector<vlfs::HostFile> before = files;
    buildImage(files);
    ASSERT_EQ(files.size(), before.size());
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].path, before[i].path);
        EXPECT_EQ(files[i].data, before[i].data);
        EXPECT_EQ(files[i].flags, before[i].flags);
    }
}

TEST(Builder, AcceptsA239BytePath) {
    // 239 bytes plus the terminating zero fill the 240-byte name field.
    const std::string path(239, 'p');
    const Bytes image = buildImage({hostFile(path, bytesOf("x"))});
    const uint64_t at = entryOffset(image, 0);
    EXPECT_EQ(entryName(image, 0), path);
    EXPECT_EQ(image.at(at + 239), 0);
}

TEST(Builder, RefusesA240BytePathAnywhereWithOutUntouched) {
    std::string withZero(240, 'q');
    withZero[1] = '\0';  // every byte counts, zero bytes too
    const std::string longPaths[] = {std::string(240, 'p'), std::string(1000, 'p'), withZero};
    for (const std::string& longPath : longPaths) {
        // The long path goes first, in the middle and last, so the refusal cannot depend on where
        // it sorts.
        for (size_t position = 0; position < 3; ++position) {
            SCOPED_TRACE(position);
            std::vector<vlfs::HostFile> files = {hostFile("a", bytesOf("a")), hostFile("baremetal/b", {})};
            files.insert(files.begin() + position, hostFile(longPath, bytesOf("long")));
            Bytes out = kSentinel;
            EXPECT_FALSE(vlfs::build_image_from_files(files, &out));
            // A refusal leaves the output untouched.
            EXPECT_EQ(out, kSentinel);
        }
    }
}

TEST(Builder, RefusesANullOutput) {
    // Refused with and without files.
    EXPECT_FALSE(vlfs::build_image_from_files({}, nullptr));
    EXPECT_FALSE(vlfs::build_image_from_files({hostFile("a", bytesOf("a"))}, nullptr));
}

TEST(Builder, WritesAPathOnlyUpToItsFirstZeroByte) {
    // A path with a zero byte inside: only "ab" is written, and the rest of the name field stays
    // zero.
    const std::string path("ab\0cd", 5);
    const Bytes image = buildImage({hostFile(path, bytesOf("x"))});
    const uint64_t at = entryOffset(image, 0);
    EXPECT_EQ(entryName(image, 0), "ab");
    EXPECT_TRUE(allZero(image, at + 2, at + 240));
}

TEST(Builder, SizesTheTableAndDirectoryInWholeBlocks) {
    struct Case {
        size_t files;
        uint32_t clusters;  // spread over the files
        uint32_t tableBlocks;
        uint32_t directoryBlocks;
    };
    // 126 data clusters and entries 0 and 1 fill one 512-byte table block.
    const Case cases[] = {{1, 1, 1, 1},   {2, 2, 1, 1},   {3, 3, 1, 2},  {1, 126, 1, 1},
                          {1, 127, 2, 1}, {4, 254, 2, 2}, {5, 255, 3, 3}};
    // A 512-byte directory block holds two 256-byte entries, so 3 files take 2 blocks and 5 take
    // 3; 255 clusters need 257 links, which take 3 table blocks.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.files << " files, " << c.clusters << " clusters");
        std::vector<vlfs::HostFile> files;
        for (size_t i = 0; i < c.files; ++i) {
            // The first file also takes the remainder: 254 clusters over 4 files gives 65, 63, 63
            // and 63.
            const uint32_t share = c.clusters / c.files + (i == 0 ? c.clusters % c.files : 0);
            files.push_back(hostFile("f" + std::to_string(i), patternBytes(share * 4096ull, uint8_t(i))));
        }
        const Bytes image = buildImage(files);
        ASSERT_EQ(word(image, sb::kClusterCount), c.clusters);
        EXPECT_EQ(word(image, sb::kAllocTableBlocks), c.tableBlocks);
        EXPECT_EQ(word(image, sb::kDirectoryStart), 1 + c.tableBlocks);
        EXPECT_EQ(word(image, sb::kDirectoryBlocks), c.directoryBlocks);
        EXPECT_EQ(word(image, sb::kDataStart), 1 + c.tableBlocks + c.directoryBlocks);
        EXPECT_EQ(image.size(), (1 + c.tableBlocks + c.directoryBlocks + 8ull * c.clusters) * 512);
        // Numbering starts at 2, so the last cluster is clusters + 1.
        EXPECT_EQ(tableLink(image, c.clusters + 1), kEnd);
        // Table bytes after the last link, to the end of the table blocks, are zero.
        EXPECT_TRUE(allZero(image, 512 + 4ull * (c.clusters + 2), 512 * (1ull + c.tableBlocks)));
        EXPECT_TRUE(allZero(image, entryOffset(image, uint32_t(c.files)),
                            word(image, sb::kDataStart) * 512ull));  // half block after an odd count
    }
}

// The size limits, checked on the layout writer directly: a view can declare
// a size it does not hold, and the writer must refuse before reading a byte.
class LayoutLimits : public testing::Test {
protected:
    // Paths alternate between a and b and every data pointer is null, so writeImage has only the
    // declared sizes to decide by.
    bool write(const std::vector<uint64_t>& sizes) {
        std::vector<vlfs_image::ImageFile> files;
        for (size_t i = 0; i < sizes.size(); ++i) files.push_back({paths_[i % 2], nullptr, sizes[i], 0});
        return vlfs_image::writeImage(files, &out_);
    }
    const std::string paths_[2] = {"a", "b"};
    // Starts as the sentinel so a test can show that a refusal wrote nothing.
    Bytes out_ = kSentinel;
};

TEST_F(LayoutLimits, RefusesAFileOfFourGibibytes) {
    // One shl 32 is the first size a 32-bit word cannot hold, here placed after an empty file;
    // ~0ull is the largest size a view can declare.
    EXPECT_FALSE(write({0, 1ull << 32}));
    EXPECT_FALSE(write({~0ull}));
    EXPECT_EQ(out_, kSentinel);
}

TEST_F(LayoutLimits, RefusesClusterNumbersThatReachTheEndOfChainMarker) {
    // 4096 files of 0xFFFFF clusters and one of 4094 make 0xFFFFFFFE clusters,
    // so the last would be numbered 0xFFFFFFFF.
    std::vector<uint64_t> sizes(4096, 0xFFFFFull * 4096);
    sizes.push_back(4094ull * 4096);
    EXPECT_FALSE(write(sizes));
    // Adding 4096 clusters takes the total past 2^32, where a 32-bit count would wrap; it is still
    // refused.
    sizes.back() += 4096 * 4096;
    EXPECT_FALSE(write(sizes));
    EXPECT_EQ(out_, kSentinel);
}

TEST_F(LayoutLimits, RefusesANullOutput) {
    std::vector<vlfs_image::ImageFile> none;
    // Refused even with no files.
    EXPECT_FALSE(vlfs_image::writeImage(none, nullptr));
}

}  // namespace
