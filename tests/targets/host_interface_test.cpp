// The host interface through the standard library alone, so that the same
// checks run on every host the host tooling builds for: POSIX hosts in the
// main build, Windows (under Wine) in tests/targets/windows.sh. Directory
// images, image files saved and loaded, and the export, with the rules of
// the directory walk and of the atomic save.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "vlfs.h"
#include "vlfs_host.hpp"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes pattern(size_t count, uint8_t seed) {
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t(i * 31 + seed + i / 4096);
    return bytes;
}

Bytes readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A fresh directory per test, removed afterwards. Its name is drawn at
// random: the test programs built against each kind of host run at once.
class HostInterface : public ::testing::Test {
protected:
    void SetUp() override {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        const uint64_t draw = uint64_t(std::random_device()()) << 32 ^
                              uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
        root_ = fs::temp_directory_path() /
                (std::string("vlfs-host-interface-") + info->name() + "-" + std::to_string(draw));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override {
        vlfs_unmount();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // The host path of `rel` in the scratch directory, with "/" separators
    // as the library's callers write them.
    std::string at(const std::string& rel) const { return (root_ / rel).generic_string(); }

    // The names in the scratch directory's `rel` other than `keep`.
    std::vector<std::string> namesIn(const std::string& rel) const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(root_ / rel)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The tree the directory tests image: nested directories, an empty file,
    // a file over one cluster, a bootstrap file and a name with a space.
    std::vector<vlfs::HostFile> makeTree(const std::string& rel) const {
        const std::vector<vlfs::HostFile> files = {
            {"a.txt", bytesOf("alpha\r\n"), 0},
            {"empty.bin", {}, 0},
            {"levels/world 1/map.txt", bytesOf("##..##\n"), 0},
            {"levels/world1/tiles.bin", pattern(9000, 5), 0},
            {"baremetal/boot.cfg", bytesOf("boot=1\n"), 0},
        };
        for (const vlfs::HostFile& f : files) writeBytes(root_ / rel / f.path, f.data);
        return files;
    }

    // The order the walk must take files in: depth first, each directory's
    // entries in the order the directory lists them.
    static void listingOrder(const fs::path& dir, const std::string& prefix, std::vector<std::string>* out) {
        for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
            const std::string name = prefix + entry.path().filename().string();
            if (entry.is_symlink()) continue;
            if (entry.is_directory()) {
                listingOrder(entry.path(), name + "/", out);
            } else if (entry.is_regular_file()) {
                out->push_back(name);
            }
        }
    }

    // Makes `link` a symbolic link to `target`; false where the host cannot.
    // Wine cannot create symbolic links (it may even report success and make
    // nothing), so the tests of links are skipped under Wine and the rules
    // for the walk Windows builds are checked on Linux, against the build of
    // a host with the standard library alone.
    static bool makeLink(const fs::path& target, const fs::path& link) {
        std::error_code error;
        if (fs::is_directory(target)) {
            fs::create_directory_symlink(target, link, error);
        } else {
            fs::create_symlink(target, link, error);
        }
        return !error && fs::is_symlink(fs::symlink_status(link, error));
    }

    fs::path root_;
};

TEST_F(HostInterface, DirectoryImageEqualsTheBuildersImageOfItsFiles) {
    const std::vector<vlfs::HostFile> files = makeTree("tree");
    Bytes image;
    std::vector<std::string> paths;
    ASSERT_TRUE(vlfs::build_image_from_directory(at("tree"), &image, &paths));
    Bytes expected;
    ASSERT_TRUE(vlfs::build_image_from_files(files, &expected));
    EXPECT_EQ(image, expected);

    std::vector<std::string> order;
    listingOrder(root_ / "tree", "", &order);
    EXPECT_EQ(paths, order);

    // A root given with a trailing separator names the same files.
    Bytes again;
    ASSERT_TRUE(vlfs::build_image_from_directory(at("tree") + "/", &again));
    EXPECT_EQ(again, expected);
}

// The builder's image of the files of `files` for which `keep` holds.
template <typename Keep>
Bytes imageOf(const std::vector<vlfs::HostFile>& files, Keep keep) {
    std::vector<vlfs::HostFile> kept;
    std::copy_if(files.begin(), files.end(), std::back_inserter(kept), keep);
    Bytes image;
    EXPECT_TRUE(vlfs::build_image_from_files(kept, &image));
    return image;
}

TEST_F(HostInterface, SelectionLeavesOutExcludedFilesAndDirectoriesOrTakesTheListedOnes) {
    const std::vector<vlfs::HostFile> files = makeTree("tree");
    struct Case {
        vlfs::DirectorySelection selection;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {{{"*.bin"}, false, {}}, {"a.txt", "levels/world 1/map.txt", "baremetal/boot.cfg"}},
        {{{"world 1/"}, false, {}}, {"a.txt", "empty.bin", "levels/world1/tiles.bin", "baremetal/boot.cfg"}},
        {{{"/a.txt", "levels/world1/"}, false, {}},
         {"empty.bin", "levels/world 1/map.txt", "baremetal/boot.cfg"}},
        {{{"*.cfg"}, true, {"a.txt", "baremetal/boot.cfg", "./a.txt", "levels/world1/tiles.bin"}},
         {"a.txt", "levels/world1/tiles.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kept.size());
        const Bytes expected = imageOf(files, [&c](const vlfs::HostFile& f) {
            return std::find(c.kept.begin(), c.kept.end(), f.path) != c.kept.end();
        });
        Bytes image;
        ASSERT_TRUE(vlfs::build_image_from_directory(at("tree"), c.selection, &image));
        EXPECT_EQ(image, expected);
        ASSERT_TRUE(vlfs::write_image_to_path(at("tree"), c.selection, at("selected.vlfs")));
        EXPECT_EQ(readBytes(root_ / "selected.vlfs"), expected);
    }

    // A listed file outside the directory, or missing, is refused.
    writeBytes(root_ / "outside.txt", bytesOf("x"));
    for (const std::string& listed : {std::string("../outside.txt"), std::string("nothing.txt")}) {
        SCOPED_TRACE(listed);
        const vlfs::DirectorySelection selection{{}, true, {listed}};
        std::string path;
        EXPECT_FALSE(vlfs::check_directory_selection(at("tree"), selection, &path, nullptr));
        EXPECT_EQ(path, listed);
        Bytes image = bytesOf("kept");
        EXPECT_FALSE(vlfs::build_image_from_directory(at("tree"), selection, &image));
        EXPECT_EQ(image, bytesOf("kept"));
    }
}

// A tree deeper than a walk that recursed once per level could follow on a
// small stack: the standard-library build runs this test again with a
// stack of 256 KiB (host_interface_std_small_stack). Every level is entered
// and the one file, at the top, taken. Skipped where the host cannot make
// or open paths this long.
TEST_F(HostInterface, DeepTreeIsWalkedWithoutRecursion) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows paths end at 260 characters, far above a stack's limit";
#endif
    constexpr int kLevels = 1500;
    fs::path level = root_ / "tree";
    std::error_code error;
    fs::create_directory(level, error);
    for (int i = 0; i < kLevels && !error; ++i) fs::create_directory(level /= "d", error);
    if (error) GTEST_SKIP() << "this host cannot make " << level << ": " << error.message();
    writeBytes(root_ / "tree" / "top", bytesOf("top"));
    Bytes built, expected;
    std::vector<std::string> paths;
    ASSERT_TRUE(vlfs::build_image_from_directory(at("tree"), &built, &paths));
    ASSERT_TRUE(vlfs::build_image_from_files({{"top", bytesOf("top"), 0}}, &expected));
    EXPECT_EQ(paths, std::vector<std::string>{"top"});
    EXPECT_EQ(built, expected);
}

TEST_F(HostInterface, MissingOrNonDirectoryRootIsRefused) {
    writeBytes(root_ / "file", bytesOf("x"));
    const std::string roots[] = {at("missing"), at("file")};
    for (const std::string& root : roots) {
        SCOPED_TRACE(root);
        Bytes image = bytesOf("kept");
        EXPECT_FALSE(vlfs::build_image_from_directory(root, &image));
        EXPECT_EQ(image, bytesOf("kept"));
        EXPECT_FALSE(vlfs::write_image_to_path(root, at("out.vlfs")));
        EXPECT_FALSE(fs::exists(root_ / "out.vlfs"));
    }
}

TEST_F(HostInterface, LinksToFilesAreTakenUnderTheirTargetsPathAndLinksToDirectoriesAreNot) {
    makeTree("tree");
    if (!makeLink(root_ / "tree" / "a.txt", root_ / "tree" / "link_to_a") ||
        !makeLink(root_ / "tree" / "levels", root_ / "tree" / "link_to_levels")) {
        GTEST_SKIP() << "this host cannot create symbolic links here";
    }
    Bytes image;
    std::vector<std::string> paths;
    ASSERT_TRUE(vlfs::build_image_from_directory(at("tree"), &image, &paths));
    // The link to a.txt is taken as a.txt a second time; nothing is taken
    // below the link to the directory.
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "a.txt"), 2);
    EXPECT_EQ(std::count_if(paths.begin(), paths.end(),
                            [](const std::string& p) { return p.find("link_to") != std::string::npos; }),
              0);
    EXPECT_EQ(paths.size(), 6u);
}

TEST_F(HostInterface, LinksLeadingOutsideAreTakenUnlessTheSelectionRefusesThem) {
    makeTree("tree");
    writeBytes(root_ / "outside.txt", bytesOf("outside"));
    if (!makeLink(root_ / "outside.txt", root_ / "tree" / "out_link")) {
        GTEST_SKIP() << "this host cannot create symbolic links here";
    }
    std::vector<std::string> paths;
    Bytes image;
    ASSERT_TRUE(vlfs::build_image_from_directory(at("tree"), &image, &paths));
    EXPECT_EQ(paths.size(), 6u);

    vlfs::DirectorySelection refusing;
    refusing.refuseOutsideLinks = true;
    image = bytesOf("kept");
    try {
        vlfs::build_image_from_directory(at("tree"), refusing, &image);
        ADD_FAILURE() << "the link leading outside was taken";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::make_error_code(std::errc::cross_device_link));
        EXPECT_EQ(fs::path(e.path1()).filename(), "out_link");
        EXPECT_EQ(e.path2(), fs::path(at("tree")));
    }
    EXPECT_EQ(image, bytesOf("kept"));
    EXPECT_THROW(vlfs::write_image_to_path(at("tree"), refusing, at("out.vlfs")), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(root_ / "out.vlfs"));

    // A link whose target lies inside the directory is still taken.
    fs::remove(root_ / "tree" / "out_link");
    ASSERT_TRUE(makeLink(root_ / "tree" / "a.txt", root_ / "tree" / "in_link"));
    ASSERT_TRUE(vlfs::build_image_from_directory(at("tree"), refusing, &image, &paths));
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "a.txt"), 2);
}

TEST_F(HostInterface, FailedImageFileSaveNamesTheFileAndLeavesNothingBehind) {
    makeTree("tree");
    fs::create_directories(root_ / "out" / "dir.vlfs");
    const std::string targets[] = {at("out/dir.vlfs"), at("out/missing/game.vlfs")};
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        vlfs::DirectoryFailure why;
        EXPECT_FALSE(vlfs::write_image_to_path(at("tree"), vlfs::DirectorySelection(), target, &why));
        EXPECT_EQ(why.path, target);
        EXPECT_FALSE(why.reason.empty());
        EXPECT_EQ(namesIn("out"), std::vector<std::string>{"dir.vlfs"});
        EXPECT_TRUE(fs::is_empty(root_ / "out" / "dir.vlfs"));
    }
}

TEST_F(HostInterface, ImageFileIsSavedLoadedAndReplacedWithoutLeftovers) {
    const std::vector<vlfs::HostFile> files = makeTree("tree");
    Bytes expected;
    ASSERT_TRUE(vlfs::build_image_from_files(files, &expected));
    fs::create_directories(root_ / "out");
    writeBytes(root_ / "out" / "game.vlfs", bytesOf("an older file"));

    ASSERT_TRUE(vlfs::write_image_to_path(at("tree"), at("out/game.vlfs")));
    EXPECT_EQ(readBytes(root_ / "out" / "game.vlfs"), expected);
    EXPECT_EQ(namesIn("out"), std::vector<std::string>{"game.vlfs"});

    ASSERT_TRUE(vlfs::load_image_from_path(at("out/game.vlfs")));
    uint8_t* data = nullptr;
    uint64_t size = 0;
    ASSERT_TRUE(vlfs_read_entire_file("levels/world1/tiles.bin", &data, &size));
    EXPECT_EQ(Bytes(data, data + size), pattern(9000, 5));
    std::free(data);

    // A file that is no image does not replace the mounted one.
    writeBytes(root_ / "out" / "junk.vlfs", bytesOf("not an image"));
    EXPECT_FALSE(vlfs::load_image_from_path(at("out/junk.vlfs")));
    EXPECT_FALSE(vlfs::load_image_from_path(at("out/missing.vlfs")));
    EXPECT_EQ(vlfs_image_size(), expected.size());
}

TEST_F(HostInterface, ExportReplacesTheTargetAndAFailedOneLeavesItAlone) {
    const std::vector<vlfs::HostFile> files = makeTree("tree");
    Bytes image;
    ASSERT_TRUE(vlfs::build_image_from_files(files, &image));
    ASSERT_TRUE(vlfs_mount_image(image.data(), image.size()));
    ASSERT_TRUE(vlfs_write_entire_file("save/slot1.bin", "progress", 8));
    const Bytes current(vlfs_image_data(), vlfs_image_data() + vlfs_image_size());

    fs::create_directories(root_ / "saves");
    writeBytes(root_ / "saves" / "game.vlfs", image);
    ASSERT_TRUE(vlfs_export_image(at("saves/game.vlfs").c_str()));
    EXPECT_EQ(readBytes(root_ / "saves" / "game.vlfs"), current);
    EXPECT_EQ(namesIn("saves"), std::vector<std::string>{"game.vlfs"});

    // Into a directory that does not exist: nothing is written anywhere.
    EXPECT_FALSE(vlfs_export_image(at("missing/game.vlfs").c_str()));
    EXPECT_FALSE(fs::exists(root_ / "missing"));
    // Over a directory: refused, and the directory stays as it was.
    fs::create_directories(root_ / "saves" / "dir.vlfs");
    EXPECT_FALSE(vlfs_export_image(at("saves/dir.vlfs").c_str()));
    EXPECT_TRUE(fs::is_directory(root_ / "saves" / "dir.vlfs"));
    EXPECT_EQ(namesIn("saves"), (std::vector<std::string>{"dir.vlfs", "game.vlfs"}));
    EXPECT_EQ(readBytes(root_ / "saves" / "game.vlfs"), current);
}

TEST_F(HostInterface, ImageSavedOverOneOfItsOwnFilesHoldsTheOldFile) {
    makeTree("tree");
    const Bytes older = readBytes(root_ / "tree" / "a.txt");
    ASSERT_TRUE(vlfs::write_image_to_path(at("tree"), at("tree/a.txt")));
    ASSERT_TRUE(vlfs::load_image_from_path(at("tree/a.txt")));
    uint8_t* data = nullptr;
    uint64_t size = 0;
    ASSERT_TRUE(vlfs_read_entire_file("a.txt", &data, &size));
    EXPECT_EQ(Bytes(data, data + size), older);
    std::free(data);
}

}  // namespace
