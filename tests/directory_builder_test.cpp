// Imaging a host directory: which files are taken, under which image paths,
// and what happens when the tree cannot be read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <functional>
#include <string>

#include "host/tree_walk.h"
#include "host_scratch.h"
#include "platform/syscalls.h"

namespace {

using Paths = std::vector<std::string>;
using Files = std::map<std::string, Bytes>;

Paths sorted(Paths paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A scratch directory whose "root" is the directory imaged; files outside it
// go next to it.
class DirectoryBuilderTest : public ::testing::Test {
protected:
    DirectoryBuilderTest() { fs::create_directory(root); }

    ScratchDir dir;
    const fs::path root = dir / "root";
};

struct TreeCase {
    const char* name;
    std::function<void(const ScratchDir&)> make;  // builds the tree below "root"
    Paths paths;                                  // outPaths, sorted
    Files files;                                  // what a mount of the image serves
};

const TreeCase kTrees[] = {
    {"empty root", [](const ScratchDir&) {}, {}, {}},
    {"only directories",
     [](const ScratchDir& d) { fs::create_directories(d / "root/a/b"), fs::create_directory(d / "root/c"); },
     {},
     {}},
    {"empty file and dotfiles",
     [](const ScratchDir& d) { d.put("root/.profile", {}), d.put("root/.cache/x", bytesOf("x")); },
     {".cache/x", ".profile"},
     {{".cache/x", bytesOf("x")}, {".profile", {}}}},
    {"nested file",
     [](const ScratchDir& d) { d.put("root/a/b/c.txt", bytesOf("c")); },
     {"a/b/c.txt"},
     {{"a/b/c.txt", bytesOf("c")}}},
    {"backslash splits a name",
     [](const ScratchDir& d) { d.put("root/x\\y", bytesOf("xy")); },
     {"x/y"},
     {{"x/y", bytesOf("xy")}}},
    {"link to a file inside takes the target's path",
     [](const ScratchDir& d) {
         d.put("root/data/f", bytesOf("f"));
         fs::create_symlink("data/f", d / "root/l");
         fs::create_symlink(d / "root/data/f", d / "root/absolute");
     },
     {"data/f", "data/f", "data/f"},
     {{"data/f", bytesOf("f")}}},
    {"link to a file outside loses its '..'",
     [](const ScratchDir& d) {
         d.put("x/f", bytesOf("outside"));
         fs::create_symlink("../x/f", d / "root/l");
     },
     {"x/f"},
     {{"x/f", bytesOf("outside")}}},
    {"link to a directory is not followed",
     [](const ScratchDir& d) {
         d.put("root/sub/s", bytesOf("s"));
         fs::create_directory_symlink("sub", d / "root/d");
         d.put("elsewhere/e", bytesOf("e"));
         fs::create_directory_symlink("../elsewhere", d / "root/out");
     },
     {"sub/s"},
     {{"sub/s", bytesOf("s")}}},
    {"dangling link and pipe are skipped",
     [](const ScratchDir& d) {
         fs::create_symlink("nowhere", d / "root/dangling");
         mkfifo((d / "root/pipe").c_str(), 0666);
         d.put("root/kept", bytesOf("k"));
     },
     {"kept"},
     {{"kept", bytesOf("k")}}},
};

TEST_F(DirectoryBuilderTest, TakesEveryRegularFileUnderItsImagePath) {
    for (const TreeCase& c : kTrees) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root), fs::create_directory(root);
        c.make(dir);
        Bytes image;
        Paths paths = {"stale"};
        ASSERT_TRUE(vlfs::build_image_from_directory(root.string(), &image, &paths));
        EXPECT_EQ(sorted(paths), c.paths);
        EXPECT_EQ(filesOf(image), c.files);
        if (c.paths.empty()) {
            EXPECT_EQ(image, buildImage({}));
        }
    }
}

// Restores the working directory when it goes.
struct WorkingDirectory {
    explicit WorkingDirectory(const fs::path& to) : before(fs::current_path()) { fs::current_path(to); }
    ~WorkingDirectory() { fs::current_path(before); }
    fs::path before;
};

TEST_F(DirectoryBuilderTest, EverySpellingOfTheRootGivesTheSameImage) {
    dir.put("root/a/b/c.txt", bytesOf("c"));
    dir.put("root/.hidden", bytesOf("h"));
    dir.put("outside/f", bytesOf("o"));
    fs::create_symlink("a/b/c.txt", root / "inner");
    fs::create_symlink("../outside/f", root / "outer");
    fs::create_directory_symlink("root", dir / "rootlink");
    const Paths expected = {".hidden", "a/b/c.txt", "a/b/c.txt", "outside/f"};

    const WorkingDirectory here(dir.path());
    const std::string spellings[] = {root.string(), root.string() + "/", root.string() + "//.",
                                     "root",        "./root/",           "root/../root",
                                     "rootlink",    "rootlink/",         (dir / "rootlink").string()};
    Bytes first;
    for (const std::string& spelling : spellings) {
        SCOPED_TRACE(spelling);
        Bytes image;
        Paths paths;
        ASSERT_TRUE(vlfs::build_image_from_directory(spelling, &image, &paths));
        EXPECT_EQ(sorted(paths), expected);
        if (first.empty()) first = image;
        EXPECT_EQ(image, first);
    }
}

TEST_F(DirectoryBuilderTest, RootThatIsNoDirectoryFails) {
    dir.put("file", bytesOf("f"));
    fs::create_symlink("nowhere", dir / "dangling");
    const std::string roots[] = {"", (dir / "missing").string(), (dir / "file").string(),
                                 (dir / "dangling").string()};
    for (const std::string& r : roots) {
        SCOPED_TRACE(r);
        Bytes image = bytesOf("kept");
        Paths paths = {"kept"};
        EXPECT_FALSE(vlfs::build_image_from_directory(r, &image, &paths));
        EXPECT_EQ(image, bytesOf("kept"));
        EXPECT_EQ(paths, Paths{"kept"});
    }
    // A directory that could be imaged, with nowhere to put the image.
    dir.put("root/a", bytesOf("a"));
    vlfs::DirectoryFailure failure;
    EXPECT_FALSE(vlfs::build_image_from_directory(root.string(), vlfs::DirectorySelection(), nullptr, nullptr,
                                                  &failure));
    EXPECT_EQ(failure.path, root.string());
    EXPECT_EQ(failure.reason, "no image to build into");
}

TEST_F(DirectoryBuilderTest, RefusedImagesStillReportThePaths) {
    dir.put("root/f", bytesOf("f"));
    Paths paths = {"stale"};
    EXPECT_FALSE(vlfs::build_image_from_directory(root.string(), nullptr, &paths));
    EXPECT_EQ(paths, Paths{"f"});

    // 240 bytes: one more than a name can hold.
    const std::string tooLong = std::string(120, 'a') + "/" + std::string(119, 'b');
    dir.put("root/" + tooLong, bytesOf("x"));
    Bytes image = bytesOf("kept");
    EXPECT_FALSE(vlfs::build_image_from_directory(root.string(), &image, &paths));
    EXPECT_EQ(image, bytesOf("kept"));
    EXPECT_EQ(sorted(paths), (Paths{tooLong, "f"}));
}

TEST_F(DirectoryBuilderTest, UnreadableFileStopsTheWalkWithNothingChanged) {
    dir.put("root/a", bytesOf("a"));
    fs::permissions(dir.put("root/secret", bytesOf("s")), fs::perms::none);
    EXPECT_UNPRIVILEGED([&] {
        Bytes image = bytesOf("kept");
        Paths paths = {"kept"};
        return childCheck(!vlfs::build_image_from_directory(root.string(), &image, &paths), "result false") &&
               childCheck(image == bytesOf("kept") && paths == Paths{"kept"}, "outputs untouched");
    });
}

TEST_F(DirectoryBuilderTest, UnreadableDirectoryThrows) {
    dir.put("root/a", bytesOf("a"));
    fs::create_directories(root / "locked/inner");
    fs::permissions(root / "locked", fs::perms::none);
    dir.put("closed/tree/f", bytesOf("f"));
    fs::permissions(dir / "closed", fs::perms::none);
    // Walking into "locked", and checking a root below "closed", both meet a
    // refused directory.
    const fs::path roots[] = {root, dir / "closed/tree"};
    EXPECT_UNPRIVILEGED([&] {
        for (const fs::path& r : roots) {
            Bytes image = bytesOf("kept");
            Paths paths = {"kept"};
            try {
                vlfs::build_image_from_directory(r.string(), &image, &paths);
                return childCheck(false, "no exception");
            } catch (const fs::filesystem_error& e) {
                if (!childCheck(e.code() == std::errc::permission_denied, e.what())) return false;
            }
            if (!childCheck(image == bytesOf("kept") && paths == Paths{"kept"}, "outputs untouched"))
                return false;
        }
        return true;
    });
    fs::permissions(root / "locked", fs::perms::owner_all);
    fs::permissions(dir / "closed", fs::perms::owner_all);
}

// Makes `levels` nested directories "d" below `top`, one descriptor at a time
// (the path soon outgrows what a single call takes).
void makeChain(const fs::path& top, int levels, const char* bottomFile) {
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; fd >= 0 && i < levels; ++i) {
        mkdirat(fd, "d", 0755);
        const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    ASSERT_GE(fd, 0);
    if (bottomFile != nullptr) {
        const int file = openat(fd, bottomFile, O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(file, 0);
        close(file);
    }
    close(fd);
}

// Removes what makeChain made, from the bottom up.
void removeChain(const fs::path& top, const char* bottomFile) {
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    int levels = 0;
    for (int next; fd >= 0 && (next = openat(fd, "d", O_RDONLY | O_DIRECTORY)) >= 0; ++levels) {
        close(fd);
        fd = next;
    }
    if (bottomFile != nullptr) unlinkat(fd, bottomFile, 0);
    for (; fd >= 0 && levels > 0; --levels) {
        const int up = openat(fd, "..", O_RDONLY | O_DIRECTORY);
        close(fd);
        unlinkat(up, "d", AT_REMOVEDIR);
        fd = up;
    }
    if (fd >= 0) close(fd);
}

// A tree far deeper than a recursive walk's stack or the descriptors a
// process may hold: imaged with 128 descriptors allowed, it gives the image
// of its one shallow file; with a file at the bottom, whose image path is
// far too long, it is refused. Neither crashes or runs out of descriptors.
// Made in memory where there is a memory file system: 20,000 directories on
// a disk take minutes.
TEST(DeepTree, IsWalkedWithinBoundedResources) {
    constexpr int kLevels = 20000;
    const ScratchDir dir(fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path());
    const fs::path root = dir / "root";
    dir.put("root/top", bytesOf("top"));
    makeChain(root, kLevels, nullptr);
    const Bytes expected = buildImage({hostFile("top", bytesOf("top"))});
    // Run here, not in a child, with the descriptors limited for the call.
    const auto image = [&](bool expectTaken) {
        rlimit old;
        EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
        const rlimit limit{128, old.rlim_max};
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
        Bytes built;
        bool ok = false;
        try {
            ok = vlfs::build_image_from_directory(root.string(), &built) == expectTaken &&
                 (!expectTaken || built == expected) &&
                 vlfs::write_image_to_path(root.string(), (dir / "out.img").string()) == expectTaken;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "threw: " << e.what();
        }
        setrlimit(RLIMIT_NOFILE, &old);
        return ok;
    };
    EXPECT_TRUE(image(true));
    EXPECT_EQ(slurp(dir / "out.img"), expected);
    removeChain(root, nullptr);
    makeChain(root, kLevels, "bottom");
    EXPECT_TRUE(image(false));
    EXPECT_EQ(slurp(dir / "out.img"), expected);
    removeChain(root, "bottom");
}

// A link to a file outside the root is taken by default; refused when asked,
// naming the link, with the output untouched.
TEST_F(DirectoryBuilderTest, OutsideLinksCanBeRefused) {
    dir.put("outside", bytesOf("elsewhere"));
    dir.put("root/inside", bytesOf("here"));
    fs::create_symlink("inside", root / "near");
    fs::create_symlink("../outside", root / "far");
    const fs::path out = dir.put("out.img", bytesOf("earlier"));
    ASSERT_TRUE(vlfs::write_image_to_path(root.string(), out.string()));
    EXPECT_EQ(filesOf(slurp(out)).size(), 2u);
    vlfs::DirectorySelection refuse;
    refuse.refuseOutsideLinks = true;
    dir.put("out.img", bytesOf("earlier"));
    try {
        vlfs::write_image_to_path(root.string(), refuse, out.string());
        ADD_FAILURE() << "the link was taken";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::cross_device_link);
        EXPECT_EQ(e.path1(), root / "far");
        EXPECT_EQ(e.path2(), root);
    }
    EXPECT_EQ(slurp(out), bytesOf("earlier"));
    fs::remove(root / "far");
    EXPECT_TRUE(vlfs::write_image_to_path(root.string(), refuse, out.string()));
}

// A directory whose descriptor the walk had closed (more than 64 levels up)
// and that is moved elsewhere while the walk is below it is not mistaken for
// the one left: the walk stops with EAGAIN instead of going on in the wrong
// place.
TEST(DeepTree, DirectoryMovedDuringTheWalkStopsIt) {
    const ScratchDir dir(fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path());
    const fs::path root = dir / "root";
    fs::create_directory(root);
    makeChain(root, 100, "bottom");
    bool moved = false;
    errno = 0;
    const bool walked = vlfs_host::walkImageTree(root.string(), [&](vlfs_host::WalkedFile&) {
        // root/d/d/d (level 3) moves to the top: its parent is then root.
        moved = rename((root / "d/d/d").c_str(), (root / "moved").c_str()) == 0;
        return true;
    });
    EXPECT_TRUE(moved);
    EXPECT_FALSE(walked);
    EXPECT_EQ(errno, EAGAIN);
    removeChain(root / "moved", "bottom");
}

// File systems that do not say what kind each name is (DT_UNKNOWN) give the
// same image: the walk asks for each name itself.
TEST_F(DirectoryBuilderTest, NamesOfUnknownKindAreExamined) {
    dir.put("root/a", bytesOf("a"));
    dir.put("root/sub/b", bytesOf("b"));
    fs::create_symlink("sub/b", root / "link");
    fs::create_symlink("missing", root / "dangling");
    fs::create_symlink("a/through-a-file", root / "not-a-directory");
    dir.put("root/..x", bytesOf("dots"));
    Bytes told, asked;
    ASSERT_TRUE(vlfs::build_image_from_directory(root.string(), &told));
    // A name that vanishes once listed is skipped, as one of known kind is.
    static std::string vanishing;
    vanishing = dir.put("root/vanishing", bytesOf("v")).string();
    vlfs_platform::sys.readdir = [](DIR* d) {
        dirent* entry = readdir(d);
        if (entry != nullptr) entry->d_type = DT_UNKNOWN;
        if (entry != nullptr && std::strcmp(entry->d_name, "vanishing") == 0) unlink(vanishing.c_str());
        return entry;
    };
    const bool built = vlfs::build_image_from_directory(root.string(), &asked);
    vlfs_platform::sys = vlfs_platform::realSyscalls();
    EXPECT_TRUE(built);
    EXPECT_EQ(asked, told);
}

}  // namespace
