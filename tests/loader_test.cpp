// The image loader: what it accepts, what it rejects and in which order, and
// that a rejection leaves the state it was given as it was.
#include "image/loader.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "test_images.h"

namespace {

using vlfs_image::LoadCheck;
using vlfs_image::LoadFailure;

// Link value that ends a chain. Used as a first cluster it lies past the 8-entry table, so the
// loader rejects it as kClusterOutsideTable rather than treating it as an end.
const uint32_t kEnd = 0xFFFFFFFFu;
// Value the loader reports as a position when the 64-bit arithmetic for that position would wrap,
// as the wrap-around test expects.
const uint64_t kMax64 = std::numeric_limits<uint64_t>::max();

// A hand-made image in a small geometry: 16-byte blocks, 2 blocks (32 bytes)
// per cluster.
//   bytes   0..79   superblock (blocks 0-4)
//   bytes  80..111  table (blocks 5-6): 8 entries
//   bytes 112..623  directory (blocks 7-38): entry 0 at 112, entry 1 at 368
//   bytes 624..719  clusters 2, 3 and 4
// Entry 0 is "docs/a.txt", 40 bytes over clusters 2 -> 3; entry 1 is "b",
// 5 bytes in cluster 4.
const uint64_t kEntry0 = 112, kEntry1 = 368;
const uint64_t kFirst = 240, kSize = 244;  // offsets inside an entry
// The table starts at byte 80 (block 5 of 16 bytes) and has 4 bytes per cluster, so cluster 2's
// link is the word at 88.
uint64_t linkAt(uint32_t cluster) { return 80 + 4ull * cluster; }

// docs/a.txt is 40 bytes: all 32 of cluster 2 followed by the first 8 of cluster 3. The two seeds
// give distinguishable contents.
const Bytes kCluster2 = patternBytes(32, 11);
const Bytes kCluster3 = patternBytes(32, 99);

RawImage smallRaw() {
    // Arguments follow the layout above: 16-byte blocks, 2 per cluster, table at block 5 for 2
    // blocks, directory at block 7 for 32 blocks, data at block 39, 3 clusters, 2 entries, 720
    // bytes. Cluster n starts at 624 + 32 * (n - 2), so cluster 4 starts at 688.
    RawImage raw(16, 2, 5, 2, 7, 32, 39, 3, 2, 720);
    // The fifth argument is the flags, checked as 5 in the acceptance test.
    raw.setEntry(0, "docs/a.txt", 2, 40, 5);
    raw.setEntry(1, "b", 4, 5);
    // Clusters 0 and 1 are never data: a chain reaching either one is rejected as kClusterTooLow.
    raw.setLink(0, kEnd);
    raw.setLink(1, kEnd);
    raw.setLink(2, 3);
    raw.setLink(3, kEnd);
    raw.setLink(4, kEnd);
    raw.setClusterBytes(2, kCluster2);
    raw.setClusterBytes(3, kCluster3);
    // File "b" has size 5, so only "hello" is read. Its last byte read is byte 692, so an image
    // must be at least 693 bytes long.
    raw.setClusterBytes(4, bytesOf("hello, and bytes never read"));
    return raw;
}

Bytes smallImage() { return smallRaw().bytes; }

// Expected content of docs/a.txt: cluster 2 whole, then the first 8 bytes of cluster 3, 40 bytes
// in all.
Bytes docsBytes() {
    Bytes expected = kCluster2;
    expected.insert(expected.end(), kCluster3.begin(), kCluster3.begin() + 8);
    return expected;
}

// A state that is not fresh, so a loader that touched it would show.
MountedState markedState() {
    // Every field differs from a fresh state, so any write by a rejecting loader shows up in
    // expectUnchanged.
    MountedState s;
    s.dirty = true;
    s.image = {9, 8, 7};
    // Points into the state's own vector, so the acceptance test can check that a load re-points
    // it at the new copy.
    s.imageData = s.image.data();
    s.imageSize = s.image.size();
    putFile(s.files, "keep", {1, 2}, 3);
    putFile(s.virtualFiles, "v", {4}, 1);
    return s;
}

// Compares the two maps by the copies copiesOf makes of each.
bool sameFiles(const FileMap& a, const FileMap& b) { return copiesOf(a) == copiesOf(b); }

// Takes what the loader hands out, and checks that a name said to be read
// in place lies inside the image.
class CollectSink : public vlfs_image::LoadSink {
public:
    // Holds a reference to the image, so that image must outlive the sink.
    explicit CollectSink(const Bytes& image) : image_(image) {}
    void expectFiles(size_t count, const vlfs_image::ImageGeometry&) override { expected = count; }
    // A name flagged inImage must be a view into the image buffer itself. Its whole span,
    // name.data() up to name.data() + size, must fall inside [begin, begin + image size).
    void addFile(std::string_view name, bool inImage, uint32_t, const vlfs_image::FileExtent&) override {
        if (inImage) {
            const uintptr_t at = reinterpret_cast<uintptr_t>(name.data());
            const uintptr_t begin = reinterpret_cast<uintptr_t>(image_.data());
            EXPECT_TRUE(at >= begin && at + name.size() <= begin + image_.size()) << name;
        } else {
            // A name not read in place was built by the loader (normalised), so it is counted
            // here.
            ++copiedNames;
        }
        names.emplace_back(name);
    }
    size_t expected = 0;
    size_t copiedNames = 0;  // names the loader normalised
    std::vector<std::string> names;

private:
    const Bytes& image_;
};

// Compares against a freshly built marked state. imageData is left out because each marked state
// points into its own vector.
void expectUnchanged(const MountedState& s) {
    const MountedState m = markedState();
    EXPECT_EQ(s.dirty, m.dirty);
    EXPECT_EQ(s.image, m.image);
    EXPECT_TRUE(sameFiles(s.files, m.files));
    EXPECT_TRUE(sameFiles(s.virtualFiles, m.virtualFiles));
}

// Runs the loader over `bytes`, and mounts them into a marked state the way
// a mount does: both must agree, and on rejection the state must be as it
// was. `files` holds copies of what the mount serves.
struct Load {
    // The state starts marked, so a mount that rejects but still writes to it is caught at the
    // check below.
    explicit Load(const Bytes& bytes) : state(markedState()) {
        CollectSink sink(bytes);
        ok = vlfs_image::loadFromImageBytes(bytes.data(), bytes.size(), &sink, nullptr, &why);
        // The mount keeps no failure report, so only its yes/no result is compared with the
        // loader's. The report in `why` comes from loadFromImageBytes alone.
        EXPECT_EQ(vlfs_mounted::loadMountedState(bytes.data(), bytes.size(), false, &state), ok);
        if (!ok) expectUnchanged(state);
        // Taken even on rejection; the files are then the untouched "keep" entry.
        files = copiesOf(state.files);
        // Copied out because the sink is destroyed when the constructor returns.
        copiedNames = sink.copiedNames;
    }
    bool ok;
    size_t copiedNames;
    MountedState state;
    LoadFailure why;
    FileCopies files;
};

using Change = std::function<void(Bytes*)>;

Change setAt(uint64_t offset, uint32_t value) {
    return [=](Bytes* b) { setWord(b, offset, value); };
}

// Runs `first` before `second`. After truncateTo, any later setAt must stay below the new length.
Change both(Change first, Change second) {
    return [=](Bytes* b) {
        first(b);
        second(b);
    };
}

// Only shrinks here: every length passed is below the 720-byte small image.
Change truncateTo(size_t length) {
    return [=](Bytes* b) { b->resize(length); };
}

struct Rejection {
    const char* what;
    Change change;
    LoadCheck check;
};

// Applies each change to the small image and expects the loader to reject it
// with that case's check.
template <size_t N>
void expectRejections(const Rejection (&cases)[N]) {
    for (const Rejection& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh image, so changes never add up across cases.
        Bytes bytes = smallImage();
        c.change(&bytes);
        Load load(bytes);
        EXPECT_FALSE(load.ok);
        EXPECT_EQ(load.why.check, c.check);
    }
}

TEST(Loader, AcceptsTheSmallHandMadeImage) {
    const Bytes bytes = smallImage();
    Load load(bytes);
    ASSERT_TRUE(load.ok);
    // The state must serve its own copy of the bytes, not the caller's buffer or the old {9, 8,
    // 7}.
    EXPECT_EQ(load.state.imageData, load.state.image.data()) << "served from its own copy";
    EXPECT_FALSE(load.state.dirty);
    EXPECT_EQ(load.state.image, bytes);
    // Two files, not three: a successful load replaces the earlier files rather than merging into
    // them.
    ASSERT_EQ(load.state.files.size(), 2u);  // the earlier "keep" is gone
    EXPECT_EQ(load.files.at("docs/a.txt").data, docsBytes());
    EXPECT_EQ(fileAt(load.state.files, "docs/a.txt").flags, 5u);
    EXPECT_EQ(load.files.at("b").data, bytesOf("hello"));
    // virtualFiles keeps its earlier "v" entry.
    EXPECT_NE(load.state.virtualFiles.find("v"), nullptr);  // never the loader's business
}

TEST(Loader, RejectsEachBrokenCondition) {
    // Worked numbers against 720 bytes: a 68-byte image still lacks the table at 80..111. Table
    // start 44 gives 704 + 32 = 736. Directory start 20 gives 320 + 512 = 832. Data start 46 gives
    // 736. Cluster count 7 needs 9 table entries where there are 8, while 6 (in the acceptance
    // test) needs exactly 8. First cluster 7 is in the table but starts at 624 + 5 * 32 = 784.
    // Size 33 for "b" needs a second cluster after cluster 4, whose link is kEnd.
    const Rejection cases[] = {
        {"67 bytes", truncateTo(67), LoadCheck::kTooShort},
        {"68 bytes, regions outside", truncateTo(68), LoadCheck::kTableOutside},
        {"version 0", setAt(sb::kVersion, 0), LoadCheck::kBadVersion},
        {"version 2", setAt(sb::kVersion, 2), LoadCheck::kBadVersion},
        {"block size 0", setAt(sb::kBlockSize, 0), LoadCheck::kZeroBlockSize},
        {"blocks per cluster 0", setAt(sb::kBlocksPerCluster, 0), LoadCheck::kZeroBlocksPerCluster},
        {"table start outside", setAt(sb::kAllocTableStart, 44), LoadCheck::kTableOutside},
        {"table length outside", setAt(sb::kAllocTableBlocks, 100), LoadCheck::kTableOutside},
        {"directory start outside", setAt(sb::kDirectoryStart, 20), LoadCheck::kDirectoryOutside},
        {"directory length outside", setAt(sb::kDirectoryBlocks, 39), LoadCheck::kDirectoryOutside},
        {"data start beyond the end", setAt(sb::kDataStart, 46), LoadCheck::kDataOutside},
        {"table shorter than clusterCount + 2", setAt(sb::kClusterCount, 7), LoadCheck::kTableTooShort},
        {"first cluster 0", setAt(kEntry0 + kFirst, 0), LoadCheck::kClusterTooLow},
        {"first cluster 1", setAt(kEntry0 + kFirst, 1), LoadCheck::kClusterTooLow},
        {"first cluster past the table", setAt(kEntry0 + kFirst, 8), LoadCheck::kClusterOutsideTable},
        {"first cluster 0xFFFFFFFF", setAt(kEntry0 + kFirst, kEnd), LoadCheck::kClusterOutsideTable},
        {"cluster in table, bytes past the end", setAt(kEntry1 + kFirst, 7), LoadCheck::kClusterOutsideImage},
        {"last byte one past the end", truncateTo(692), LoadCheck::kClusterOutsideImage},
        {"link to 1", setAt(linkAt(2), 1), LoadCheck::kClusterTooLow},
        {"link past the table", setAt(linkAt(2), 8), LoadCheck::kClusterOutsideTable},
        {"link 0 before the size is reached", setAt(linkAt(2), 0), LoadCheck::kChainEnds},
        {"end of chain one cluster early", setAt(linkAt(2), kEnd), LoadCheck::kChainEnds},
        {"size one cluster past the chain", setAt(kEntry1 + kSize, 33), LoadCheck::kChainEnds},
    };
    expectRejections(cases);
}

TEST(Loader, RejectsAChangeInAnyMagicByte) {
    // The magic is bytes 0..7. Flipping the low bit of any one of them is rejected, and why.value
    // names the byte index.
    for (uint64_t i = 0; i < 8; ++i) {
        Bytes bytes = smallImage();
        bytes[i] ^= 0x01;
        Load load(bytes);
        EXPECT_FALSE(load.ok) << "byte " << i;
        EXPECT_EQ(load.why.check, LoadCheck::kBadMagic);
        EXPECT_EQ(load.why.value, i);
    }
}

// The order of checks is image pointer, then sink, then length. A null image with a null sink and
// length 0 still reports kNullImage, and a null sink outranks a zero length.
TEST(Loader, RejectsNullPointersAndShortInputs) {
    const Bytes bytes = smallImage();
    CollectSink sink(bytes);
    LoadFailure why;
    EXPECT_FALSE(vlfs_image::loadFromImageBytes(nullptr, bytes.size(), &sink, nullptr, &why));
    EXPECT_EQ(why.check, LoadCheck::kNullImage);
    EXPECT_FALSE(vlfs_image::loadFromImageBytes(nullptr, 0, nullptr, nullptr, &why));
    EXPECT_EQ(why.check, LoadCheck::kNullImage);
    EXPECT_FALSE(vlfs_image::loadFromImageBytes(bytes.data(), 0, nullptr, nullptr, &why));
    EXPECT_EQ(why.check, LoadCheck::kNullSink);
    EXPECT_FALSE(vlfs_image::loadFromImageBytes(bytes.data(), 0, &sink, nullptr, &why));
    EXPECT_EQ(why.check, LoadCheck::kTooShort);
    // A short input reports its length in why.value.
    EXPECT_FALSE(vlfs_image::loadFromImageBytes(bytes.data(), 67, &sink, nullptr, &why));
    EXPECT_EQ(why.check, LoadCheck::kTooShort);
    EXPECT_EQ(why.value, 67u);
    EXPECT_FALSE(vlfs_image::loadFromImageBytes(bytes.data(), 67, &sink));  // the report is optional
    // No rejection above handed the sink any names.
    EXPECT_TRUE(sink.names.empty());
    MountedState state = markedState();
    EXPECT_FALSE(vlfs_mounted::loadMountedState(nullptr, bytes.size(), false, &state));
    EXPECT_FALSE(vlfs_mounted::loadMountedState(bytes.data(), 67, false, &state));
    expectUnchanged(state);
}

TEST(Loader, ReportsTheFirstFailingCheckWhenSeveralHold) {
    // Checks run in this order: magic, version, block size, blocks per cluster, table, directory,
    // data area, table entries, then chains entry by entry. The first failing check is reported. A
    // first cluster of 1000 lies both past the table and past the image and reports the table.
    // Entry 0's broken link is reported before entry 1's too-low first cluster.
    const Rejection cases[] = {
        {"magic and version", both(setAt(0, 0), setAt(sb::kVersion, 2)), LoadCheck::kBadMagic},
        {"version and block size", both(setAt(sb::kVersion, 2), setAt(sb::kBlockSize, 0)),
         LoadCheck::kBadVersion},
        {"both geometry fields", both(setAt(sb::kBlocksPerCluster, 0), setAt(sb::kBlockSize, 0)),
         LoadCheck::kZeroBlockSize},
        {"blocks per cluster and table",
         both(setAt(sb::kBlocksPerCluster, 0), setAt(sb::kAllocTableStart, 44)),
         LoadCheck::kZeroBlocksPerCluster},
        {"table and directory", both(setAt(sb::kDirectoryStart, 20), setAt(sb::kAllocTableStart, 44)),
         LoadCheck::kTableOutside},
        {"directory and data", both(setAt(sb::kDataStart, 46), setAt(sb::kDirectoryStart, 20)),
         LoadCheck::kDirectoryOutside},
        {"data and table entries", both(setAt(sb::kClusterCount, 7), setAt(sb::kDataStart, 46)),
         LoadCheck::kDataOutside},
        {"table entries and a chain", both(setAt(kEntry0 + kFirst, 0), setAt(sb::kClusterCount, 7)),
         LoadCheck::kTableTooShort},
        {"past the table and past the image", setAt(kEntry0 + kFirst, 1000), LoadCheck::kClusterOutsideTable},
        {"entry 0 before entry 1", both(setAt(kEntry1 + kFirst, 1), setAt(linkAt(2), 0)),
         LoadCheck::kChainEnds},
    };
    expectRejections(cases);
}

TEST(Loader, SaysWhereAChainBreaks) {
    struct Case {
        const char* what;
        Change change;
        LoadCheck check;
        uint64_t entry, cluster, copied, size, value, limit;
        const char* name;
    };
    // `cluster` is the last cluster read when a chain ends, but the offending cluster for a bad
    // link. `copied` counts bytes read before the break. Example: "cluster cut short" has "b"
    // needing 20 bytes from cluster 4 at 688, so it ends at 708 (value) against 700 bytes (limit).
    // The too-early end reports the kEnd link as its value. A first cluster of 9 reports limit 8,
    // the table's entry count.
    const Case cases[] = {
        {"link 0 after the first cluster", setAt(linkAt(2), 0), LoadCheck::kChainEnds, 0, 2, 32, 40, 0, 0,
         "docs/a.txt"},
        {"chain ends one cluster early", setAt(kEntry1 + kSize, 40), LoadCheck::kChainEnds, 1, 4, 32, 40,
         kEnd, 0, "b"},
        {"link to 1", setAt(linkAt(2), 1), LoadCheck::kClusterTooLow, 0, 1, 32, 40, 0, 0, "docs/a.txt"},
        {"first cluster past the table", setAt(kEntry1 + kFirst, 9), LoadCheck::kClusterOutsideTable, 1, 9, 0,
         5, 9, 8, "b"},
        {"cluster cut short", both(truncateTo(700), setAt(kEntry1 + kSize, 20)),
         LoadCheck::kClusterOutsideImage, 1, 4, 0, 20, 708, 700, "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = smallImage();
        c.change(&bytes);
        Load load(bytes);
        // ASSERT rather than EXPECT, because the fields below mean nothing on success.
        ASSERT_FALSE(load.ok);
        EXPECT_EQ(load.why.check, c.check);
        EXPECT_EQ(load.why.entry, c.entry);
        EXPECT_EQ(load.why.name, c.name);
        EXPECT_EQ(load.why.cluster, c.cluster);
        EXPECT_EQ(load.why.copied, c.copied);
        EXPECT_EQ(load.why.size, c.size);
        EXPECT_EQ(load.why.value, c.value);
        EXPECT_EQ(load.why.limit, c.limit);
    }
}

// Offsets and lengths whose 64-bit sums or products would wrap around to a
// small number must count as beyond the image, not as inside it.
TEST(Loader, RejectsPositionsThatWouldWrapAround) {
    // 4294901761 x (4294967295 + 65537) is 2^64 + 65536.
    const uint32_t bigBlock = 4294901761u;
    // Table at block 0xFFFFFFFF for 65537 blocks. Its end wraps to 65536, which is below the
    // 70000-byte length, so only a non-wrapping check rejects it.
    RawImage table(bigBlock, 1, 0xFFFFFFFFu, 65537, 0, 0, 0, 0, 0, 70000);
    Load tableLoad(table.bytes);
    EXPECT_FALSE(tableLoad.ok);
    EXPECT_EQ(tableLoad.why.check, LoadCheck::kTableOutside);
    // The wrapped end is reported as kMax64, not as 65536.
    EXPECT_EQ(tableLoad.why.value, kMax64);

    // The same product on the directory, with an empty table at block 0 so the table check passes.
    RawImage directory(bigBlock, 1, 0, 0, 0xFFFFFFFFu, 65537, 0, 0, 0, 70000);
    Load directoryLoad(directory.bytes);
    EXPECT_FALSE(directoryLoad.ok);
    EXPECT_EQ(directoryLoad.why.check, LoadCheck::kDirectoryOutside);

    // The data area starts at block 0xFFFFFFFF of 0xFFFFFFFF bytes, about 2^64 bytes in and far
    // beyond 70000.
    RawImage data(0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0, 0, 0xFFFFFFFFu, 0, 0, 70000);
    Load dataLoad(data.bytes);
    EXPECT_FALSE(dataLoad.ok);
    EXPECT_EQ(dataLoad.why.check, LoadCheck::kDataOutside);

    // Clusters of 2^16 x 2^31 bytes: cluster 2^17 + 2 starts 2^64 bytes into
    // the data area, which begins at byte 0. Table in blocks 2-10 (147456
    // entries), directory in block 1.
    RawImage far(1u << 16, 1u << 31, 2, 9, 1, 1, 0, 0, 1, 11ull << 16);
    // A size of 1 means only the first cluster's position is computed. That position wraps to 0
    // and would otherwise fall inside the image.
    far.setEntry(0, "far", (1u << 17) + 2, 1);
    Load farLoad(far.bytes);
    EXPECT_FALSE(farLoad.ok);
    EXPECT_EQ(farLoad.why.check, LoadCheck::kClusterOutsideImage);
    EXPECT_EQ(farLoad.why.value, kMax64);
}

TEST(Loader, AcceptsWhatItDoesNotCheck) {
    struct Acceptance {
        const char* what;
        Change change;
        const char* path;
        Bytes data;
    };
    const Bytes hello = bytesOf("hello");
    // "b" is read as 96 bytes: cluster 4 three times via its link back to itself. The expected
    // data takes the cluster's bytes past the 27-byte text to be zero.
    Bytes cluster4Thrice;
    Bytes cluster4 = bytesOf("hello, and bytes never read");
    cluster4.resize(32);
    for (int i = 0; i < 3; ++i) cluster4Thrice.insert(cluster4Thrice.end(), cluster4.begin(), cluster4.end());
    // The loader doesn't detect cycles, and it never looks at the link of the cluster that
    // completes a file's size. That is why links 0, 1 and 12345 after cluster 3 all load. A table
    // of exactly clusterCount + 2 entries and an image ending at byte 693 are both enough. With
    // sizes 0 and the data area at byte 624, no cluster is read at all.
    const Acceptance cases[] = {
        {"a chain that links to itself is read again", both(setAt(kEntry1 + kSize, 96), setAt(linkAt(4), 4)),
         "b", cluster4Thrice},
        {"last link 0", setAt(linkAt(3), 0), "docs/a.txt", docsBytes()},
        {"last link 1", setAt(linkAt(3), 1), "docs/a.txt", docsBytes()},
        {"last link past the table", setAt(linkAt(3), 12345), "docs/a.txt", docsBytes()},
        {"clusterCount + 2 equal to the table entries", setAt(sb::kClusterCount, 6), "b", hello},
        {"image ends right after the last byte read", truncateTo(693), "b", hello},
        {"data area starts at the end of the image",
         both(truncateTo(624), both(setAt(kEntry0 + kSize, 0), setAt(kEntry1 + kSize, 0))),
         "docs/a.txt",
         {}},
    };
    for (const Acceptance& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = smallImage();
        c.change(&bytes);
        Load load(bytes);
        ASSERT_TRUE(load.ok) << int(load.why.check);
        EXPECT_EQ(load.state.image, bytes);
        ASSERT_NE(load.state.files.find(c.path), nullptr);
        EXPECT_EQ(load.files.at(c.path).data, c.data);
    }
}

TEST(Loader, KeepsTrailingBytesInTheImage) {
    Bytes bytes = smallImage();
    // Trailing bytes don't affect the files, and the state keeps them in its image copy.
    bytes.insert(bytes.end(), 100, 0xAB);
    Load load(bytes);
    ASSERT_TRUE(load.ok);
    EXPECT_EQ(load.state.image, bytes);
    EXPECT_EQ(load.files.at("b").data, bytesOf("hello"));
}

TEST(Loader, ReadsANameOfAll240BytesAsItsFirst239) {
    Bytes bytes = smallImage();
    // Fills the whole 240-byte name field of entry 1 (bytes 368..607), leaving its first-cluster
    // word at 608 intact.
    std::fill(bytes.begin() + kEntry1, bytes.begin() + kEntry1 + 240, uint8_t('n'));
    Load load(bytes);
    ASSERT_TRUE(load.ok);
    EXPECT_NE(load.state.files.find(std::string(239, 'n')), nullptr);
    EXPECT_EQ(load.state.files.find(std::string(240, 'n')), nullptr);
}

TEST(Loader, SkipsEntriesThatNameNoFileWithoutLookingAtTheirChains) {
    // Each name here normalises to nothing; backslash counts as a separator, as in "a\\b/." below.
    // First cluster 1 with size 0xFFFFFFFF would be rejected if its chain were followed, so a
    // successful load shows the entry was skipped.
    const char* names[] = {"", "/", ".", "..", "./..", "\\\\", "a/.."};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        RawImage raw = smallRaw();
        raw.setEntry(0, name, 1, 0xFFFFFFFFu);
        Load load(raw.bytes);
        ASSERT_TRUE(load.ok);
        ASSERT_EQ(load.state.files.size(), 1u);
        EXPECT_NE(load.state.files.find("b"), nullptr);
    }
}

TEST(Loader, LaterEntryWinsWhenNamesNormaliseAlike) {
    for (const bool doubledFirst : {true, false}) {
        SCOPED_TRACE(doubledFirst);
        RawImage raw = smallRaw();
        // "a//b", "/a/b" and "a\\b/." all normalise to "a/b". Entry 1 comes later, so its data
        // "hello" and flags 2 must win.
        raw.setEntry(0, doubledFirst ? "a//b" : "/a/b", 2, 40, 1);
        raw.setEntry(1, doubledFirst ? "a/b" : "a\\b/.", 4, 5, 2);
        Load load(raw.bytes);
        ASSERT_TRUE(load.ok);
        ASSERT_EQ(load.state.files.size(), 1u);
        EXPECT_EQ(load.files.at("a/b").data, bytesOf("hello"));
        EXPECT_EQ(fileAt(load.state.files, "a/b").flags, 2u);
        // A name already normal is read in place; the others are normalised.
        EXPECT_EQ(load.copiedNames, doubledFirst ? 1u : 2u);
    }
}

// Directory region of one entry (bytes 96..351) at the end of the image, and
// two entries to read: the second lies past the region.
TEST(Loader, ReadsEntriesPastTheDirectoryRegionWhileInsideTheImage) {
    struct Case {
        uint64_t length;
        bool ok;
    };
    // The directory covers bytes 96..351, and entry 1 occupies 352..607. An image of 607 bytes or
    // fewer is rejected with value 608 and limit equal to the length; at 608 bytes it loads.
    for (const Case& c : {Case{352, false}, Case{452, false}, Case{607, false}, Case{608, true}}) {
        SCOPED_TRACE(c.length);
        // Table at block 5 (80..95), directory at block 6 for 16 blocks, data also at block 6, no
        // clusters, 2 entries to read.
        RawImage raw(16, 1, 5, 1, 6, 16, 6, 0, 2, c.length);
        // Size 0 with first cluster 0 loads, as the 608-byte case shows.
        raw.setEntry(0, "a", 0, 0);
        if (c.ok) raw.setEntry(1, "second", 0, 0, 7);
        Load load(raw.bytes);
        ASSERT_EQ(load.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(load.state.files.size(), 2u);
            EXPECT_EQ(fileAt(load.state.files, "second").flags, 7u);
        } else {
            EXPECT_EQ(load.why.check, LoadCheck::kEntryOutside);
            EXPECT_EQ(load.why.entry, 1u);
            EXPECT_EQ(load.why.value, 608u);
            EXPECT_EQ(load.why.limit, c.length);
        }
    }
}

// One file spread over a chain that runs 2, n + 1, n, ..., 3, laid out in the
// geometry the superblock states.
TEST(Loader, ReadsAnyGeometryTheSuperblockStates) {
    struct Geometry {
        uint32_t blockSize, blocksPerCluster;
        size_t fileSize;
    };
    const Geometry cases[] = {{1024, 4, 5000}, {512, 8, 9000}, {100, 3, 1000}, {1, 1, 20}, {4096, 1, 4096}};
    for (const Geometry& g : cases) {
        SCOPED_TRACE(testing::Message() << g.blockSize << " x " << g.blocksPerCluster);
        // Example {1024, 4, 5000}: clusters of 4096 bytes, so 2 clusters. The table sits at block
        // 1 (68 bytes round up to 1 block) for 1 block, the directory at block 2, data at block 3,
        // and the image is (3 + 8) * 1024 = 11264 bytes.
        const uint64_t clusterLength = uint64_t(g.blockSize) * g.blocksPerCluster;
        const uint32_t clusters = uint32_t((g.fileSize + clusterLength - 1) / clusterLength);
        const auto blocksFor = [&](uint64_t bytes) {
            return uint32_t((bytes + g.blockSize - 1) / g.blockSize);
        };
        const uint32_t tableStart = blocksFor(68), tableBlocks = blocksFor(4ull * (clusters + 2));
        const uint32_t directoryStart = tableStart + tableBlocks, directoryBlocks = blocksFor(256);
        const uint32_t dataStart = directoryStart + directoryBlocks;
        RawImage raw(g.blockSize, g.blocksPerCluster, tableStart, tableBlocks, directoryStart,
                     directoryBlocks, dataStart, clusters, 1,
                     (dataStart + uint64_t(clusters) * g.blocksPerCluster) * g.blockSize);
        const Bytes data = patternBytes(g.fileSize, 5);
        raw.setEntry(0, "geo", 2, uint32_t(g.fileSize));
        uint32_t cluster = 2;
        for (uint32_t k = 0; k < clusters; ++k) {
            const size_t from = k * clusterLength, to = std::min<size_t>(g.fileSize, from + clusterLength);
            raw.setClusterBytes(cluster, Bytes(data.begin() + from, data.begin() + to));
            // The chain goes from 2 to the highest cluster, then downward. With 3 clusters it is 2
            // -> 4 -> 3, and the last link is kEnd.
            const uint32_t next = k == 0 ? clusters + 1 : cluster - 1;
            raw.setLink(cluster, k + 1 == clusters ? kEnd : next);
            cluster = next;
        }
        Load load(raw.bytes);
        ASSERT_TRUE(load.ok) << int(load.why.check);
        EXPECT_EQ(load.files.at("geo").data, data);
    }
}

// A chain that comes back to a cluster it passed: a tail of `tail` clusters,
// then a loop of `loop` clusters, followed for as many bytes as the size
// asks. The mount copies it by repeating the loop's bytes, which must give
// what following every link would.
TEST(Loader, CopiesAChainThatLoopsAsItsLinksRepeatIt) {
    struct Case {
        uint32_t tail, loop, size;
    };
    const Case cases[] = {{0, 1, 4},   {0, 1, 9},    {0, 2, 8},  {0, 2, 999}, {1, 1, 10},
                          {1, 3, 100}, {3, 5, 32},   {3, 5, 33}, {2, 7, 61},  {5, 2, 500},
                          {0, 10, 41}, {4, 6, 4097}, {9, 1, 43}, {1, 9, 1000}};
    // Clusters of 4 bytes: table in blocks 17-28 (12 entries), directory in
    // blocks 29-92, clusters 2-11 from block 93. The chain runs down from 11,
    // so that no two clusters follow each other.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tail << " + " << c.loop << ", " << c.size << " bytes");
        // 4-byte blocks, one per cluster. The table starts at byte 17 * 4 = 68, which is why the
        // expectation below reads links at 68 + 4 * cluster.
        RawImage raw(4, 1, 17, 12, 29, 64, 93, 10, 1, (93 + 10) * 4);
        raw.setEntry(0, "loop", 11, c.size);
        // Example: tail 3 and loop 5 use clusters 11 down to 4. Cluster 4 links back to 8, so 11,
        // 10, 9 run once and 8..4 repeat.
        const uint32_t last = 11 - (c.tail + c.loop - 1);
        for (uint32_t cluster = 11; cluster >= last; --cluster) {
            // Seeds 40 * cluster mod 256 differ for clusters 2..11, so bytes from the wrong
            // cluster would show.
            raw.setClusterBytes(cluster, patternBytes(4, uint8_t(40 * cluster)));
            raw.setLink(cluster, cluster == last ? 11 - c.tail : cluster - 1);
        }
        Bytes expected;
        // Builds the expected data by following every link in the image's own table until the size
        // is reached, taking at most 4 bytes per cluster.
        for (uint32_t cluster = 11; expected.size() < c.size; cluster = word(raw.bytes, 68 + 4 * cluster)) {
            const Bytes bytes = patternBytes(4, uint8_t(40 * cluster));
            expected.insert(expected.end(), bytes.begin(),
                            bytes.begin() + std::min<size_t>(4, c.size - expected.size()));
        }
        Load load(raw.bytes);
        ASSERT_TRUE(load.ok) << int(load.why.check);
        EXPECT_EQ(load.files.at("loop").data, expected);
    }
}

TEST(Loader, LoadsTheImageOfNoFiles) {
    const Bytes bytes = buildImage({});
    Load load(bytes);
    ASSERT_TRUE(load.ok);
    // Even with no files, the state serves its own copy of the image.
    EXPECT_EQ(load.state.imageData, load.state.image.data()) << "served from its own copy";
    EXPECT_EQ(load.state.image, bytes);
    EXPECT_TRUE(load.state.files.empty());
}

std::vector<vlfs::HostFile> hostFilesOf(const FileCopies& files) {
    std::vector<vlfs::HostFile> out;
    // Turns what the load served back into input for buildImage, keeping path, data and flags.
    for (const auto& kv : files) out.push_back(hostFile(kv.first, kv.second.data, kv.second.flags));
    return out;
}

TEST(Loader, BuildLoadBuildGivesTheSameBytes) {
    const std::vector<std::vector<vlfs::HostFile>> sets = {
        {},
        {hostFile("empty", {}), hostFile("also/empty", {}, 9)},
        {hostFile("one", patternBytes(4096, 1)), hostFile("two", patternBytes(4097, 2)),
         hostFile("three", patternBytes(4095, 3))},
        {hostFile("zeta", bytesOf("z"), 1),
         hostFile("baremetal/boot/stage2", patternBytes(9000, 4), 0xFFFFFFFFu),
         hostFile("Velloran.app/Contents/BareMetal/cfg", bytesOf("cfg"), 2), hostFile("Alpha/b", {}, 3),
         hostFile("caf\xC3\xA9/menu", patternBytes(70, 5))},
    };
    for (const auto& files : sets) {
        SCOPED_TRACE(files.size());
        const Bytes first = buildImage(files);
        Load load(first);
        ASSERT_TRUE(load.ok);
        ASSERT_EQ(load.state.files.size(), files.size());
        for (const vlfs::HostFile& f : files) {
            ASSERT_NE(load.state.files.find(f.path), nullptr) << f.path;
            EXPECT_EQ(load.files.at(f.path).data, f.data);
            EXPECT_EQ(fileAt(load.state.files, f.path).flags, f.flags);
        }
        // Building again from the loaded files must reproduce the first image byte for byte,
        // including flags of 0xFFFFFFFF and empty files.
        EXPECT_EQ(buildImage(hostFilesOf(load.files)), first);
    }
}

}  // namespace
