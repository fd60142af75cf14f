// Imaging a host directory: which files are taken, under which image paths,
// and what happens when the tree cannot be read.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "host_scratch.h"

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

}  // namespace
