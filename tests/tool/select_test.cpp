// vlfs pack --exclude, --exclude-from and --files-from: which files go into
// the image, and the errors that name a bad list entry.
#include <filesystem>
#include <fstream>

#include "tool_runner.h"

namespace fs = std::filesystem;

namespace {

using Paths = std::vector<std::string>;

// Each test starts from the same six files under src, each holding its own path as its bytes, so
// every file's content is distinct.
class PackSelect : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        // The tree has an object file, a build directory with a deeper subdirectory, and docs with
        // a nested old directory, so the cases can tell a pattern that matches at any depth from
        // one that is anchored, and tell a directory pattern from a file pattern.
        for (const char* path : {"src/main.c", "src/main.o", "src/build/gen.c", "src/docs/a.txt",
                                 "src/docs/old/b.txt", "src/build/deep/x.c"}) {
            put(path, bytesOf(path));
        }
    }
    // The paths `vlfs ls` gives for `image`, one a line.
    Paths listing(const std::string& image) {
        // The check is non-fatal: when ls fails, the empty listing it returns also fails the
        // caller's comparison.
        const ToolRun ls = vlfs({"ls", image});
        EXPECT_EQ(ls.status, 0) << ls.err;
        Paths paths;
        std::istringstream lines(ls.out);
        for (std::string line; std::getline(lines, line);) paths.push_back(line);
        // Sorted, so the comparison does not depend on the order ls prints; the expected lists in
        // the cases are written in sorted order.
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    void writeText(const std::string& rel, const std::string& text) { put(rel, bytesOf(text)); }
};

TEST_F(PackSelect, PatternsAndListsChooseTheFiles) {
    // The pattern file mixes a comment, a blank line and a CRLF ending, and is expected to act
    // exactly like "--exclude *.o --exclude build/".
    writeText("patterns.txt", "# build output\n\n*.o\r\nbuild/\n");
    // The blank line must be skipped, and "docs/./a.txt" names the same file as "docs/a.txt",
    // which is expected once in the image.
    writeText("list.txt", "main.c\n\ndocs/a.txt\ndocs/./a.txt\n");
    const struct {
        std::vector<std::string> options;
        Paths paths;
    } cases[] = {
        {{"--exclude", "*.o", "--exclude", "build/"}, {"docs/a.txt", "docs/old/b.txt", "main.c"}},
        {{"--exclude-from", "patterns.txt"}, {"docs/a.txt", "docs/old/b.txt", "main.c"}},
        {{"--exclude", "docs/*.txt"},
         {"build/deep/x.c", "build/gen.c", "docs/old/b.txt", "main.c", "main.o"}},
        {{"--exclude", "build/deep/"}, {"build/gen.c", "docs/a.txt", "docs/old/b.txt", "main.c", "main.o"}},
        {{"--files-from", "list.txt"}, {"docs/a.txt", "main.c"}},
        {{"--files-from", "list.txt", "--exclude", "docs/"}, {"main.c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.options));
        std::vector<std::string> args = {"pack", "-q", "src", "out.img"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolRun run = vlfs(args);
        EXPECT_EQ(run.status, 0) << run.err;
        // With -q, a successful pack writes nothing to either stream.
        EXPECT_EQ(run.out + run.err, "");
        EXPECT_EQ(listing("out.img"), c.paths);
    }
}

TEST_F(PackSelect, TheSameSelectionGivesTheSameBytes) {
    ASSERT_EQ(vlfs({"pack", "-q", "src", "plain.img"}).status, 0);
    // Patterns that match nothing change nothing.
    ASSERT_EQ(vlfs({"pack", "-q", "src", "nothing.img", "--exclude", "*.psd", "--exclude", "none/"}).status,
              0);
    EXPECT_EQ(contents(at("nothing.img")), contents(at("plain.img")));

    // Excluding and listing the same files, the list from stdin.
    ASSERT_EQ(vlfs({"pack", "-q", "src", "excluded.img", "--exclude", "*.o", "--exclude", "build/"}).status,
              0);
    writeText("list.txt", "docs/old/b.txt\nmain.c\ndocs/a.txt\n");
    // "-" reads the list from stdin. The list is in a different order from the sorted listing, yet
    // the bytes must match, so the order of list entries does not change the image.
    const ToolRun listed = vlfs({"pack", "-q", "src", "listed.img", "--files-from", "-"}, "", at("list.txt"));
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(contents(at("listed.img")), contents(at("excluded.img")));
}

TEST_F(PackSelect, BadListsAreNamedAndWriteNothing) {
    // The list starts with a valid entry, yet the one bad entry is expected to fail the whole
    // pack.
    writeText("missing.txt", "main.c\nno/such.c\n");
    writeText("outside.txt", "../outside.c\n");
    writeText("dir.txt", "docs\n");
    put("outside.c", bytesOf("o"));
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--files-from", "missing.txt"}, "vlfs: no/such.c: No such file or directory\n"},
        {{"--files-from", "outside.txt"}, "vlfs: ../outside.c: lies outside the directory\n"},
        {{"--files-from", "dir.txt"}, "vlfs: docs: not a regular file\n"},
        {{"--files-from", "nowhere.txt"}, "vlfs: nowhere.txt: No such file or directory\n"},
        {{"--exclude-from", "nowhere.txt"}, "vlfs: nowhere.txt: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        // Even without -q, a failed pack must print nothing on stdout.
        std::vector<std::string> args = {"pack", "src", "out.img"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = vlfs(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
        // A failure must not leave a partial image behind.
        EXPECT_FALSE(fs::exists(at("out.img")));
    }
    const ToolRun usage = vlfs({"pack", "src", "out.img", "--exclude"});
    // An option with no value is a usage error, with exit status 2, unlike the status 1 of the
    // failures above.
    EXPECT_EQ(usage.status, 2);
}

}  // namespace
