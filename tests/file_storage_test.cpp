// Where the bytes of mounted files live: views into the image until a file
// is first changed, bytes of its own until the next repack, and the caller's
// own memory after an in-place mount, which the library never writes.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "image/format.h"
#include "image/loader.h"
#include "mounted/state.h"
#include "test_images.h"
#include "vlfs.h"

namespace {

const std::vector<vlfs::HostFile> kFiles = {
    hostFile("save/slot1.bin", patternBytes(9000, 3)), hostFile("config/settings.ini", bytesOf("volume=7\n")),
    hostFile("baremetal/boot", patternBytes(4096, 5), 2), hostFile("empty", {})};

// An image copied into memory that is then made read-only: a write by the
// library faults the test instead of passing unseen.
class ReadOnlyImage {
public:
    explicit ReadOnlyImage(const Bytes& image) : size_(image.size()) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        length_ = (image.size() + page - 1) / page * page;
        void* p = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        std::memcpy(p, image.data(), image.size());
        if (mprotect(p, length_, PROT_READ) != 0) std::abort();
        data_ = static_cast<const uint8_t*>(p);
    }
    ~ReadOnlyImage() { munmap(const_cast<uint8_t*>(data_), length_); }
    ReadOnlyImage(const ReadOnlyImage&) = delete;
    ReadOnlyImage& operator=(const ReadOnlyImage&) = delete;

    const uint8_t* data() const { return data_; }
    uint64_t size() const { return size_; }

private:
    const uint8_t* data_;
    size_t length_;
    uint64_t size_;
};

// True when the `size` bytes at `p` lie inside the current image.
bool inImage(const void* p, uint64_t size) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    const uintptr_t image = reinterpret_cast<uintptr_t>(vlfs_image_data());
    return at >= image && at - image <= vlfs_image_size() && size <= vlfs_image_size() - (at - image);
}

// True when the name and bytes of every file of the image's files are read
// in place in the current image: the state holds one image plus its index.
bool everyFileIsAView() {
    bool all = true;
    gState->files.forEach([&](const MountedFile& f) {
        if (!inImage(f.name().data(), f.name().size())) all = false;
        if (f.size() != 0 && (!f.isView() || !inImage(f.bytes(), f.size()))) all = false;
    });
    return all;
}

class FileStorage : public ::testing::Test {
protected:
    void TearDown() override {
        vlfs_unmount();
        vlfs_set_mount_limit(0);
    }
};

TEST_F(FileStorage, MountedFilesAreViewsUntilWrittenAndAgainAfterARepack) {
    const Bytes image = buildImage(kFiles);
    ASSERT_TRUE(vlfs_mount_image(image.data(), image.size()));
    EXPECT_TRUE(everyFileIsAView()) << "a mount copies the image once and no file";
    VLFSFile* h = vlfs_fopen("save/slot1.bin", "r+");
    ASSERT_EQ(vlfs_fwrite("XY", 1, 2, h), 2u);
    EXPECT_FALSE(fileAt(gState->files, "save/slot1.bin").isView()) << "the first write copies the file";
    EXPECT_TRUE(fileAt(gState->files, "config/settings.ini").isView()) << "and no other";
    ASSERT_EQ(vlfs_fflush(h), 0);
    EXPECT_TRUE(everyFileIsAView()) << "the repack serves every file from the new image";
    Bytes expected = patternBytes(9000, 3);
    expected[0] = 'X';
    expected[1] = 'Y';
    EXPECT_EQ(bytesOf(fileAt(gState->files, "save/slot1.bin")), expected);
    // A truncating open drops the old bytes without copying them first.
    VLFSFile* w = vlfs_fopen("baremetal/boot", "w");
    EXPECT_FALSE(fileAt(gState->files, "baremetal/boot").isView());
    EXPECT_EQ(fileAt(gState->files, "baremetal/boot").size(), 0u);
    EXPECT_EQ(vlfs_fclose(w), 0);
    EXPECT_EQ(vlfs_fclose(h), 0);
}

// The same calls on a file served from the image and on one with bytes of
// its own give the same results, byte for byte.
TEST_F(FileStorage, AViewAndACopyBehaveAlike) {
    const Bytes image = buildImage(kFiles);
    const auto run = [&](bool makeOwn) {
        EXPECT_TRUE(vlfs_mount_image(image.data(), image.size()));
        if (makeOwn) {
            // Rewriting the first byte with itself gives the file its own
            // bytes without changing them.
            VLFSFile* h = vlfs_fopen("save/slot1.bin", "r+");
            const int first = vlfs_getc(h);
            vlfs_fseek(h, 0, VLFS_SEEK_SET);
            const uint8_t byte = uint8_t(first);
            vlfs_fwrite(&byte, 1, 1, h);
            EXPECT_FALSE(fileAt(gState->files, "save/slot1.bin").isView());
            vlfs_fclose(h);
            EXPECT_TRUE(vlfs_write_entire_file("other", "o", 1)) << "no repack has run for the file above";
            fileAt(gState->files, "save/slot1.bin").bytesToWrite(0, 0);
        }
        // One entry per step, so a difference names its step.
        std::vector<std::string> log;
        VLFSFile* h = vlfs_fopen("save/slot1.bin", "a+");
        char buffer[64];
        // Each call runs before its result is read: the operands of "+" are
        // not sequenced.
        uint64_t n = vlfs_fread(buffer, 1, sizeof buffer, h);
        log.push_back(std::to_string(n) + "/" + std::to_string(vlfs_feof(h)));
        vlfs_fseek(h, 4090, VLFS_SEEK_SET);
        n = vlfs_fread(buffer, 3, 5, h);
        log.push_back(std::to_string(n) + std::string(buffer, 15));
        vlfs_fseek(h, 2, VLFS_SEEK_END);
        log.push_back(std::to_string(vlfs_fwrite("tail", 1, 4, h)));
        vlfs_fseek(h, -10, VLFS_SEEK_END);
        n = vlfs_fread(buffer, 1, 64, h);
        log.push_back(std::to_string(n) + std::string(buffer, size_t(n)));
        log.push_back(std::to_string(vlfs_fclose(h)));
        log.push_back(contents("save/slot1.bin"));
        vlfs_unmount();
        return log;
    };
    const std::vector<std::string> view = run(false), copy = run(true);
    ASSERT_EQ(view.size(), copy.size());
    for (size_t i = 0; i < view.size(); ++i) EXPECT_TRUE(view[i] == copy[i]) << "step " << i;
}

TEST_F(FileStorage, AnOpenStreamKeepsWorkingAcrossRepacks) {
    const Bytes image = buildImage(kFiles);
    ASSERT_TRUE(vlfs_mount_image(image.data(), image.size()));
    VLFSFile* reader = vlfs_fopen("config/settings.ini", "r");
    VLFSFile* writer = vlfs_fopen("save/slot1.bin", "r+");
    std::string read;
    for (int round = 0; round < 5; ++round) {
        // Each round rebuilds the image at least twice, moving every file.
        ASSERT_TRUE(vlfs_write_entire_file(("round/" + std::to_string(round)).c_str(), "r", 1));
        ASSERT_EQ(vlfs_fseek(writer, round, VLFS_SEEK_SET), 0);
        ASSERT_EQ(vlfs_fwrite("#", 1, 1, writer), 1u);
        ASSERT_EQ(vlfs_fflush(writer), 0);
        read.push_back(char(vlfs_getc(reader)));
    }
    EXPECT_EQ(read, "volum");
    EXPECT_EQ(contents("save/slot1.bin").substr(0, 6), std::string("#####") + char(patternBytes(9000, 3)[5]));
    EXPECT_TRUE(everyFileIsAView());
    vlfs_fclose(reader);
    vlfs_fclose(writer);
}

// An image mapped read-only, mounted in place: every kind of call works,
// nothing is written into the mapping (a write would fault), and mounting
// the same bytes again brings back the shipped files.
TEST_F(FileStorage, InPlaceMountServesReadOnlyBytesAndNeverWritesThem) {
    const Bytes image = buildImage(kFiles);
    const ReadOnlyImage flash(image);
    ASSERT_TRUE(vlfs_mount_image_in_place(flash.data(), flash.size()));
    EXPECT_EQ(vlfs_image_data(), flash.data()) << "the caller's bytes, not a copy";
    EXPECT_EQ(vlfs_image_size(), image.size());
    EXPECT_TRUE(everyFileIsAView());
    EXPECT_EQ(gState->image.capacity(), 0u) << "no image storage of the library's own";

    EXPECT_EQ(contents("config/settings.ini"), "volume=7\n");
    ASSERT_TRUE(vlfs_register_virtual_file("config/settings.ini", "virtual", 7));
    VLFSFile* h = vlfs_fopen("save/slot1.bin", "r+");
    ASSERT_EQ(vlfs_fwrite("Z", 1, 1, h), 1u);
    EXPECT_EQ(vlfs_image_data(), flash.data()) << "no commit yet";
    ASSERT_EQ(vlfs_fclose(h), 0);
    EXPECT_NE(vlfs_image_data(), flash.data()) << "the first commit builds an image of the library's own";
    ASSERT_EQ(vlfs_rename("baremetal/boot", "baremetal/boot.old"), 0);
    ASSERT_EQ(vlfs_remove("empty"), 0);
    VLFSFile* promoted = vlfs_fopen("config/settings.ini", "a");
    ASSERT_EQ(vlfs_fwrite("!", 1, 1, promoted), 1u);
    ASSERT_EQ(vlfs_fclose(promoted), 0);
    EXPECT_EQ(contents("config/settings.ini"), "virtual!");
    EXPECT_EQ(contents("save/slot1.bin")[0], 'Z');
    EXPECT_EQ(Bytes(flash.data(), flash.data() + flash.size()), image) << "the shipped bytes are untouched";

    ASSERT_TRUE(vlfs_mount_image_in_place(flash.data(), flash.size())) << "a factory reset";
    for (const vlfs::HostFile& f : kFiles) {
        EXPECT_EQ(contents(f.path.c_str()), std::string(f.data.begin(), f.data.end())) << f.path;
    }
    EXPECT_EQ(contents("baremetal/boot.old"), "<none>");
}

TEST_F(FileStorage, InPlaceMountChecksAsACopyingMountDoes) {
    Bytes image = buildImage(kFiles);
    setWord(&image, 1024 + 240, 1);  // the first entry's chain starts below the data clusters
    const Bytes good = buildImage({hostFile("kept", bytesOf("k"))});
    ASSERT_TRUE(vlfs_mount_image_in_place(good.data(), good.size()));
    EXPECT_FALSE(vlfs_mount_image_in_place(image.data(), image.size()));
    EXPECT_FALSE(vlfs_mount_image_in_place(nullptr, 100));
    EXPECT_FALSE(vlfs_mount_image_in_place(good.data(), 67));
    EXPECT_EQ(vlfs_image_data(), good.data()) << "the earlier mount stays";
    EXPECT_EQ(contents("kept"), "k");
}

// Files whose clusters are not one ascending run (other writers make them)
// are copied at mount; a chain that loops repeats its clusters' bytes.
TEST_F(FileStorage, ScatteredAndLoopingChainsAreCopiedAtMount) {
    // Clusters of 512 bytes. "scattered": clusters 4, 2; "loop": cluster 3
    // linked to itself, read four times over.
    RawImage raw(512, 1, 1, 1, 2, 1, 3, 3, 2, (3 + 3) * 512);
    raw.setEntry(0, "scattered", 4, 1000);
    raw.setEntry(1, "loop", 3, 2048);
    raw.setClusterBytes(4, patternBytes(512, 1));
    raw.setClusterBytes(2, patternBytes(488, 2));
    raw.setLink(4, 2);
    raw.setLink(2, vlfs_image::kEndOfChain);
    raw.setClusterBytes(3, patternBytes(512, 9));
    raw.setLink(3, 3);
    ASSERT_TRUE(vlfs_mount_image_in_place(raw.bytes.data(), raw.bytes.size()));
    EXPECT_FALSE(fileAt(gState->files, "scattered").isView());
    Bytes scattered = patternBytes(512, 1);
    const Bytes second = patternBytes(488, 2);
    scattered.insert(scattered.end(), second.begin(), second.end());
    EXPECT_EQ(bytesOf(fileAt(gState->files, "scattered")), scattered);
    Bytes loop;
    for (int i = 0; i < 4; ++i) {
        const Bytes once = patternBytes(512, 9);
        loop.insert(loop.end(), once.begin(), once.end());
    }
    EXPECT_EQ(bytesOf(fileAt(gState->files, "loop")), loop);
    ASSERT_TRUE(vlfs_write_entire_file("new", "n", 1));
    EXPECT_TRUE(everyFileIsAView()) << "rebuilt by our own writer, every file is one run";
}

// A crafted image of one-byte clusters linked to themselves declares files
// of up to 4 GiB per 256-byte entry. Checking it costs a step per distinct
// cluster, not per byte; what a mount may then allocate is the program's to
// bound.
TEST_F(FileStorage, SelfLinkedClustersCostNoTimeAndTheLimitBoundsTheCopies) {
    const uint32_t entries = 16;
    // Blocks of one byte: the table starts after the superblock's 68.
    RawImage raw(1, 1, 68, 64, 132, entries * 256, 132 + entries * 256, 14, entries,
                 132 + entries * 256 + 14);
    for (uint32_t i = 0; i < entries; ++i) raw.setEntry(i, "f" + std::to_string(i), 2 + i % 14, 0x7FFFFFF0u);
    for (uint32_t c = 2; c < 16; ++c) raw.setLink(c, c);
    struct CountingSink : vlfs_image::LoadSink {
        void expectFiles(size_t, const vlfs_image::ImageGeometry&) override {}
        void addFile(std::string_view, bool, uint32_t, const vlfs_image::FileExtent& extent) override {
            looping += extent.contiguous ? 0 : 1;
        }
        int looping = 0;
    } sink;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(vlfs_image::loadFromImageBytes(raw.bytes.data(), raw.bytes.size(), &sink));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
        << "a loop must not be walked byte by byte";
    EXPECT_EQ(sink.looping, int(entries));

    const Bytes kept = buildImage({hostFile("kept", bytesOf("k"))});
    ASSERT_TRUE(vlfs_mount_image(kept.data(), kept.size()));
    vlfs_set_mount_limit(uint64_t(1) << 20);
    EXPECT_FALSE(vlfs_mount_image(raw.bytes.data(), raw.bytes.size()))
        << "32 GiB of copies over a 1 MiB bound";
    EXPECT_FALSE(vlfs_mount_image_in_place(raw.bytes.data(), raw.bytes.size()));
    EXPECT_EQ(contents("kept"), "k") << "nothing changed";

    // Within the bound such files mount, their byte repeated.
    RawImage small(1, 1, 68, 12, 80, 256, 336, 1, 1, 337);
    small.setEntry(0, "f", 2, 100000);
    small.setClusterBytes(2, {0x5A});
    small.setLink(2, 2);
    ASSERT_TRUE(vlfs_mount_image(small.bytes.data(), small.bytes.size()));
    EXPECT_EQ(bytesOf(fileAt(gState->files, "f")), Bytes(100000, 0x5A));
    vlfs_set_mount_limit(small.bytes.size() + 99999);
    EXPECT_FALSE(vlfs_mount_image(small.bytes.data(), small.bytes.size())) << "the image copy counts too";
    EXPECT_TRUE(vlfs_mount_image_in_place(small.bytes.data(), small.bytes.size())) << "in place it does not";
}

}  // namespace
