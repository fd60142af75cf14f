// Saving the mounted image to a host file with vlfs_export_image.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "host_scratch.h"
#include "vlfs.h"

namespace {

bool exportTo(const fs::path& file) { return vlfs_export_image(file.c_str()); }

// Mounts "a" = "alpha" and "b" = "beta"; unmounts afterwards.
class ExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        mounted = buildImage({hostFile("a", bytesOf("alpha")), hostFile("b", bytesOf("beta"))});
        ASSERT_TRUE(vlfs_mount_image(mounted.data(), mounted.size()));
    }
    void TearDown() override { vlfs_unmount(); }

    ScratchDir dir;
    Bytes mounted;
};

TEST_F(ExportTest, NothingMountedExportsNothing) {
    EXPECT_FALSE(vlfs_export_image(nullptr));
    vlfs_unmount();
    EXPECT_FALSE(exportTo(dir / "img"));
    EXPECT_FALSE(fs::exists(dir / "img"));
}

TEST_F(ExportTest, RightAfterMountTheFileIsTheMountedBytes) {
    ASSERT_TRUE(exportTo(dir / "one"));
    ASSERT_TRUE(exportTo(dir / "two"));
    EXPECT_EQ(slurp(dir / "one"), mounted);
    EXPECT_EQ(slurp(dir / "two"), mounted);
}

struct ChangeCase {
    const char* name;
    bool (*change)();
    std::map<std::string, Bytes> files;  // served by a mount of the export
};

const ChangeCase kChanges[] = {
    {"write",
     [] { return vlfs_write_entire_file("c/new", "gamma", 5); },
     {{"a", bytesOf("alpha")}, {"b", bytesOf("beta")}, {"c/new", bytesOf("gamma")}}},
    {"remove", [] { return vlfs_remove("a") == 0; }, {{"b", bytesOf("beta")}}},
    {"rename", [] { return vlfs_rename("a", "z") == 0; }, {{"b", bytesOf("beta")}, {"z", bytesOf("alpha")}}},
};

TEST_F(ExportTest, CommittedChangesAreExported) {
    for (const ChangeCase& c : kChanges) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(vlfs_mount_image(mounted.data(), mounted.size()));
        ASSERT_TRUE(c.change());
        ASSERT_TRUE(exportTo(dir / "img"));
        const Bytes saved = slurp(dir / "img");
        EXPECT_EQ(saved, currentImage());
        EXPECT_EQ(filesOf(saved), c.files);
    }
}

TEST_F(ExportTest, UnflushedWritesAreNotExported) {
    VLFSFile* h = vlfs_fopen("a", "a");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(vlfs_fwrite("+more", 1, 5, h), 5u);
    ASSERT_TRUE(exportTo(dir / "img"));
    EXPECT_EQ(slurp(dir / "img"), mounted);
    ASSERT_EQ(vlfs_fflush(h), 0);
    ASSERT_TRUE(exportTo(dir / "img"));
    EXPECT_EQ(filesOf(slurp(dir / "img")).at("a"), bytesOf("alpha+more"));
    vlfs_fclose(h);
}

TEST_F(ExportTest, FailingRepackExportsTheLastGoodImage) {
    ASSERT_TRUE(vlfs_write_entire_file("c", "gamma", 5));
    const Bytes good = currentImage();
    const std::string tooLong(240, 'x');
    ASSERT_FALSE(vlfs_write_entire_file(tooLong.c_str(), "x", 1));
    ASSERT_TRUE(exportTo(dir / "img"));
    EXPECT_EQ(slurp(dir / "img"), good);
}

TEST_F(ExportTest, VirtualFilesAreNotExported) {
    ASSERT_TRUE(vlfs_register_virtual_file("virtual", "v", 1));
    ASSERT_TRUE(vlfs_register_virtual_file("a", "shadow", 6));
    ASSERT_TRUE(exportTo(dir / "img"));
    EXPECT_EQ(slurp(dir / "img"), mounted);
}

TEST_F(ExportTest, ExportOverALongerFileLeavesExactlyTheImage) {
    dir.put("img", patternBytes(mounted.size() * 5));
    ASSERT_TRUE(exportTo(dir / "img"));
    EXPECT_EQ(slurp(dir / "img"), mounted);
}

TEST_F(ExportTest, UnwritableTargetsFail) {
    EXPECT_FALSE(exportTo(dir / "missing/img"));
    EXPECT_TRUE(fs::is_empty(dir.path()));
    if (fs::exists("/dev/full")) {
        EXPECT_FALSE(vlfs_export_image("/dev/full"));
    }
}

// A child saves a large image over an older one, again and again, and is
// killed at a random moment. The target must always hold one of the two
// images whole. A save killed after its temporary got a name (right before
// the rename) leaves that one file; no later save removes it, as no save
// removes a file it did not make. A
// killed process loses nothing that reached the page cache, so the test runs
// on a memory file system where there is one: syncing to a disk would only
// slow it down.
TEST_F(ExportTest, SaveKilledPartWayLeavesOldOrNewImage) {
    const ScratchDir memory(fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path());
    std::vector<vlfs::HostFile> files;
    for (int i = 0; i < 6; ++i)
        files.push_back(hostFile("big/" + std::to_string(i), patternBytes(1 << 20, i)));
    const Bytes large = buildImage(files);
    const fs::path target = memory / "game.img";

    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(exportTo(target));
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        std::fflush(nullptr);
        const pid_t saver = fork();
        ASSERT_GE(saver, 0);
        if (saver == 0) {
            alarm(20);
            if (!vlfs_mount_image(large.data(), large.size())) _exit(1);
            if (write(ready[1], "!", 1) != 1) _exit(1);
            for (;;) exportTo(target);
        }
        close(ready[1]);
        char byte;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 8000));
        kill(saver, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(saver, &status, 0), saver);
        ASSERT_TRUE(WIFSIGNALED(status));

        const Bytes saved = slurp(target);
        ASSERT_TRUE(saved == mounted || saved == large)
            << "round " << round << ": " << saved.size() << " bytes";
        EXPECT_TRUE(vlfs::load_image_from_path(target.string()));
        ASSERT_TRUE(vlfs_mount_image(mounted.data(), mounted.size()));
        const std::vector<std::string> names = namesIn(memory.path());
        ASSERT_LE(names.size(), 2u);
        if (names.size() == 2) {
            ASSERT_EQ(names[0].rfind(".game.img.vlfs-tmp-", 0), 0u) << names[0];
            ASSERT_TRUE(exportTo(target));
            ASSERT_TRUE(fs::exists(memory / names[0]));
            fs::remove(memory / names[0]);
        }
    }
    ASSERT_TRUE(exportTo(target));
    EXPECT_EQ(namesIn(memory.path()), std::vector<std::string>{"game.img"});
    EXPECT_EQ(slurp(target), mounted);
}

}  // namespace
