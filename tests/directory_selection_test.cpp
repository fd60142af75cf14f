// Choosing the files of a directory image: the excluding patterns, the file
// list, and that a selection changes which files are taken and nothing else.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/selection.h"
#include "host_scratch.h"

namespace {

using Paths = std::vector<std::string>;

// One row of the pattern table: with inPath false the text is matched as a base name, so "/" is an
// ordinary character; with inPath true "/" can only be matched by a "/" in the pattern.
struct GlobCase {
    const char* pattern;
    const char* text;
    bool inPath;
    bool matches;
};

const GlobCase kGlobs[] = {
    {"*.o", "main.o", false, true},
    {"*.o", "main.c", false, false},
    {"*", "", false, true},
    {"a*b*c", "axxbyyc", false, true},
    {"a*b*c", "axxbyy", false, false},
    {"?.txt", "a.txt", false, true},
    {"?.txt", "ab.txt", false, false},
    {"[abc]x", "bx", false, true},
    {"[a-c]x", "dx", false, false},
    {"[!a-c]x", "dx", false, true},
    {"[^a-c]x", "ax", false, false},
    {"[]]x", "]x", false, true},
    {"[a-]x", "-x", false, true},
    {"[ab", "[ab", false, true},  // no "]": the "[" is an ordinary character
    {"[ab", "a", false, false},
    {"a\\b", "a\\b", false, true},  // a backslash is an ordinary character
    {"docs/*.txt", "docs/a.txt", true, true},
    {"docs/*.txt", "docs/old/a.txt", true, false},  // "*" stops at "/"
    {"docs/*", "docs/old/a.txt", true, false},
    {"*/*", "docs/a", true, true},
    {"d?cs/a", "d/cs/a", true, false},
    {"d[/]cs", "d/cs", true, false},
    {"*", "docs/a", false, true},     // a base-name match knows no "/"
    {"docs", "docs/a", true, false},  // whole paths only
};

TEST(Glob, MatchesAsDocumented) {
    for (const GlobCase& c : kGlobs) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text + (c.inPath ? " (path)" : ""));
        // The text goes in with its length from strlen, so the empty text of the "*" row is a
        // length of zero.
        EXPECT_EQ(vlfs_host::globMatches(c.pattern, c.text, std::strlen(c.text), c.inPath), c.matches);
    }
}

// A tree with files at several depths and two directories named "build".
class SelectionTest : public ::testing::Test {
protected:
    // Each file holds the bytes of its own path, so "root/a.c" contains "root/a.c". This lets
    // imageOfPaths rebuild every expected content from the path alone.
    SelectionTest() {
        for (const char* path :
             {"root/a.c", "root/a.o", "root/docs/readme.txt", "root/docs/old/notes.txt", "root/build/out.bin",
              "root/src/build/gen.c", "root/src/main.c", "root/#tmp#"}) {
            dir.put(path, bytesOf(path));
        }
    }

    // The image of the files at `paths` below root, built from a list.
    Bytes imageOfPaths(const Paths& paths) const {
        std::vector<vlfs::HostFile> files;
        // Contents are taken again from "root/" plus the image path, the same spelling the
        // constructor used to write them.
        for (const std::string& p : paths) files.push_back(hostFile(p, bytesOf("root/" + p)));
        return buildImage(files);
    }

    ScratchDir dir;
    const fs::path root = dir / "root";
};

struct SelectionCase {
    const char* name;
    vlfs::DirectorySelection selection;
    Paths paths;  // taken, sorted
};

// Only the exclude patterns are set; every other field of the selection keeps its default.
vlfs::DirectorySelection excluding(Paths patterns) {
    vlfs::DirectorySelection s;
    s.exclude = std::move(patterns);
    return s;
}

// The listed files are still checked against the patterns, as the "a list filtered by patterns"
// case shows.
vlfs::DirectorySelection listing(Paths files, Paths patterns = {}) {
    vlfs::DirectorySelection s = excluding(std::move(patterns));
    s.onlyListed = true;
    s.files = std::move(files);
    return s;
}

// The eight files in sorted order; "#tmp#" comes first because '#' sorts before letters in ASCII.
const Paths kAll = {
    "#tmp#",           "a.c",       "a.o", "build/out.bin", "docs/old/notes.txt", "docs/readme.txt",
    "src/build/gen.c", "src/main.c"};

// A trailing "/" makes a pattern match directories only, at any depth unless the pattern holds
// another "/". A leading "/" anchors it at the root, and "build" without a slash spares the two
// "build" directories. In the list, "./a.c" and "docs/../a.o" are taken in normalized form, so the
// duplicate "a.c" appears once.
const SelectionCase kSelections[] = {
    {"default takes everything", {}, kAll},
    {"a pattern that matches nothing", excluding({"*.psd", "nothing/"}), kAll},
    {"by base name at any depth",
     excluding({"*.c"}),
     {"#tmp#", "a.o", "build/out.bin", "docs/old/notes.txt", "docs/readme.txt"}},
    {"a directory at any depth",
     excluding({"build/"}),
     {"#tmp#", "a.c", "a.o", "docs/old/notes.txt", "docs/readme.txt", "src/main.c"}},
    {"a directory by path",
     excluding({"src/build/"}),
     {"#tmp#", "a.c", "a.o", "build/out.bin", "docs/old/notes.txt", "docs/readme.txt", "src/main.c"}},
    {"by path, one level",
     excluding({"docs/*.txt"}),
     {"#tmp#", "a.c", "a.o", "build/out.bin", "docs/old/notes.txt", "src/build/gen.c", "src/main.c"}},
    {"a leading slash makes a path pattern",
     excluding({"/a.?"}),
     {"#tmp#", "build/out.bin", "docs/old/notes.txt", "docs/readme.txt", "src/build/gen.c", "src/main.c"}},
    {"a leading slash anchors at the top",
     excluding({"/build/"}),
     {"#tmp#", "a.c", "a.o", "docs/old/notes.txt", "docs/readme.txt", "src/build/gen.c", "src/main.c"}},
    {"a set",
     excluding({"[#]*"}),
     {"a.c", "a.o", "build/out.bin", "docs/old/notes.txt", "docs/readme.txt", "src/build/gen.c",
      "src/main.c"}},
    {"a file pattern spares directories", excluding({"build"}), kAll},
    {"a list, duplicates once",
     listing({"a.c", "./a.c", "docs/../a.o", "src/main.c"}),
     {"a.c", "a.o", "src/main.c"}},
    {"a list filtered by patterns", listing({"a.c", "src/build/gen.c"}, {"build/"}), {"a.c"}},
    {"an empty list", listing({}), {}},
};

// Each case is checked three ways: the paths reported, the image against one built from those
// paths as a list, and the file that write_image_to_path saves.
TEST_F(SelectionTest, TakesTheSelectedFilesAndBuildsTheSameImageAsTheirList) {
    for (const SelectionCase& c : kSelections) {
        SCOPED_TRACE(c.name);
        Bytes image;
        Paths paths;
        ASSERT_TRUE(vlfs::build_image_from_directory(root.string(), c.selection, &image, &paths));
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(paths, c.paths);
        EXPECT_EQ(image, imageOfPaths(c.paths));

        // The file writer saves the same bytes.
        const fs::path saved = dir / "saved.img";
        ASSERT_TRUE(vlfs::write_image_to_path(root.string(), c.selection, saved.string()));
        EXPECT_EQ(slurp(saved), image);
    }
    // Leaving out the selection argument must give the same image as a default selection, which
    // takes all of kAll.
    Bytes plain;
    ASSERT_TRUE(vlfs::build_image_from_directory(root.string(), &plain));
    EXPECT_EQ(plain, imageOfPaths(kAll));
}

// The link would be stored under its target's path, "build/out.bin", which lies inside the
// excluded directory, so it is dropped as well.
TEST_F(SelectionTest, ALinkIntoAnExcludedDirectoryIsLeftOutToo) {
    fs::create_symlink("build/out.bin", root / "link");
    Paths paths;
    Bytes image;
    ASSERT_TRUE(vlfs::build_image_from_directory(root.string(), excluding({"build/"}), &image, &paths));
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "build/out.bin"), 0);
}

// The first build has no pattern and must throw, which proves the lock is in force. Each excluding
// spelling must then succeed, which it can only do if the directory is never opened.
TEST_F(SelectionTest, AnExcludedDirectoryIsNeverOpened) {
    fs::create_directories(root / "locked/inner");
    dir.put("root/locked/inner/f", bytesOf("f"));
    fs::permissions(root / "locked", fs::perms::none);
    EXPECT_UNPRIVILEGED([&] {
        Bytes image;
        try {
            vlfs::build_image_from_directory(root.string(), &image);
            return childCheck(false, "the locked directory was walked without an exception");
        } catch (const fs::filesystem_error&) {
        }
        for (const char* pattern : {"locked/", "lo?ked/", "/locked/"}) {
            if (!childCheck(vlfs::build_image_from_directory(root.string(), excluding({pattern}), &image),
                            pattern))
                return false;
        }
        // The image left by the last pattern holds every file of kAll, since the only file under
        // "locked" was excluded.
        return childCheck(filesOf(image).size() == kAll.size(), "every other file taken");
    });
    // Owner permissions are restored so the scratch directory can be removed.
    fs::permissions(root / "locked", fs::perms::owner_all);
}

// "a.c" is listed first and is valid, so the path reported is always the second, failing entry,
// spelled as it was listed.
TEST_F(SelectionTest, ListedPathsThatNameNoFileInsideAreRefusedByName) {
    dir.put("outside.txt", bytesOf("o"));
    fs::create_symlink("../outside.txt", root / "out-link");
    fs::create_symlink("docs/readme.txt", root / "in-link");
    // A missing file gives the system's text for ENOENT. "docs" and "." are not regular files, and
    // "..", a link leading out and "docs/../.." all leave the root.
    const struct {
        const char* listed;
        const char* reason;
    } cases[] = {
        {"missing.txt", "No such file or directory"},     {"docs", "not a regular file"},
        {"../outside.txt", "lies outside the directory"}, {"out-link", "lies outside the directory"},
        {"docs/../..", "lies outside the directory"},     {".", "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listed);
        const vlfs::DirectorySelection selection = listing({"a.c", c.listed});
        std::string path, reason;
        EXPECT_FALSE(vlfs::check_directory_selection(root.string(), selection, &path, &reason));
        EXPECT_EQ(path, c.listed);
        EXPECT_EQ(reason, c.reason);
        Bytes image = bytesOf("kept");
        // The build refuses the same selection and leaves the image it was handed untouched.
        EXPECT_FALSE(vlfs::build_image_from_directory(root.string(), selection, &image));
        EXPECT_EQ(image, bytesOf("kept"));
    }
    // A link inside is stored under its target's path, as the walk does.
    std::string path, reason;
    // An absolute path inside the root is accepted. The paths come back in list order, not sorted,
    // with "in-link" reported as its target "docs/readme.txt".
    const vlfs::DirectorySelection selection = listing({"in-link", (root / "a.c").string()});
    EXPECT_TRUE(vlfs::check_directory_selection(root.string(), selection, &path, &reason)) << path << reason;
    Paths paths;
    Bytes image;
    ASSERT_TRUE(vlfs::build_image_from_directory(root.string(), selection, &image, &paths));
    EXPECT_EQ(paths, (Paths{"docs/readme.txt", "a.c"}));
}

}  // namespace
