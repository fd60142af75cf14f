// The conventions every subcommand shares: exit status 0, 1 or 2, errors on
// stderr as "vlfs: FILE: CAUSE", --help and --version.
#include <algorithm>
#include <filesystem>
#include <sstream>

#include "tool_runner.h"

namespace {

using Args = std::vector<std::string>;

// One call of each subcommand that takes an image, with IMAGE for its path.
const Args kImageCommands[] = {
    {"ls", "IMAGE"},
    {"ls", "-l", "IMAGE"},
    {"cat", "IMAGE", "a"},
    {"extract", "IMAGE", "out"},
    {"put", "IMAGE", "host.txt", "a"},
    {"rm", "IMAGE", "a"},
    {"mv", "IMAGE", "a", "b"},
    {"check", "IMAGE"},
    {"info", "IMAGE"},
};

// Every "IMAGE" placeholder is replaced: {"cat", "IMAGE", "a"} with "missing.img" becomes {"cat",
// "missing.img", "a"}. The arguments are taken by value, so the table is never changed.
Args withImage(Args args, const std::string& image) {
    for (std::string& a : args) {
        if (a == "IMAGE") a = image;
    }
    return args;
}

// Adds nothing to ToolTest; each test gets its own scratch directory.
class Usage : public ToolTest {};

TEST_F(Usage, VersionAndHelp) {
    const ToolRun version = vlfs({"--version"});
    EXPECT_EQ(version.status, 0);
    // String-literal concatenation makes this exactly "vlfs ", then VLFS_VERSION, then a newline,
    // so VLFS_VERSION must be a string literal.
    EXPECT_EQ(version.out, "vlfs " VLFS_VERSION "\n");
    for (const char* command :
         {"pack", "ls", "cat", "extract", "put", "rm", "mv", "check", "info", "diff", "mount"}) {
        SCOPED_TRACE(command);
        const ToolRun help = vlfs({command, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find(std::string("Usage: vlfs ") + command), std::string::npos);
    }
    EXPECT_NE(vlfs({"--help"}).out.find("Subcommands:"), std::string::npos);
}

// The subcommands `vlfs --help` lists, in its order.
std::vector<std::string> subcommands(const std::string& help) {
    std::vector<std::string> names;
    // If the help has no "Subcommands:" header, find returns npos and substr throws
    // std::out_of_range.
    std::istringstream lines(help.substr(help.find("Subcommands:")));
    std::string line;
    // Skips the header line itself.
    std::getline(lines, line);
    // Reads lines indented by two spaces and stops at the first line that is not. The name runs
    // from column 2 to the next space: "  pack DIR IMAGE" gives "pack". A line with no further
    // space gives the rest of the line.
    while (std::getline(lines, line) && line.rfind("  ", 0) == 0) {
        names.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    return names;
}

// The long and short options a subcommand's --help lists, sorted.
std::vector<std::string> optionsOf(const std::string& help) {
    std::vector<std::string> options;
    std::istringstream lines(help.substr(help.find("Options:")));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line) && line.rfind("  -", 0) == 0) {
        // The first word of an option line is split at commas, so "  -q,--quiet  ..." gives "-q"
        // and "--quiet".
        std::istringstream names(line.substr(2, line.find(' ', 2) - 2));
        for (std::string name; std::getline(names, name, ',');) options.push_back(name);
    }
    // std::sort orders bytewise, matching the "LC_ALL=C sort" the completion script uses, so the
    // two lists can be compared as strings.
    std::sort(options.begin(), options.end());
    return options;
}

TEST_F(Usage, ManPageAndCompletionKnowEveryCommandAndOption) {
    const std::vector<std::string> commands = subcommands(vlfs({"--help"}).out);
    // At least the eleven subcommands that VersionAndHelp checks.
    ASSERT_GE(commands.size(), 11u);
    const Bytes manBytes = contents(VLFS_TOOLS_DIR "/vlfs.1");
    const std::string man(manBytes.begin(), manBytes.end());
    // The completion of image paths runs the vlfs on PATH: this one.
    put("complete.sh", bytesOf("PATH='" + std::filesystem::path(VLFS_TOOL).parent_path().string() +
                               "':$PATH\n"
                               "source '" VLFS_TOOLS_DIR "/vlfs.bash-completion'\n"
                               "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _vlfs\n"
                               "printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort\n"));
    // The script puts the built vlfs first on PATH, sources the completion file, sets COMP_WORDS
    // to its arguments and COMP_CWORD to the last index, then prints COMPREPLY sorted. Prepending
    // "vlfs" makes the last word in `words` the one being completed.
    const auto complete = [&](std::vector<std::string> words) {
        words.insert(words.begin(), {"bash", "complete.sh", "vlfs"});
        const ToolRun run = program(words);
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    };
    // An empty word after "vlfs" asks for the subcommand list.
    const std::string offered = complete({""});
    for (const std::string& c : commands) {
        SCOPED_TRACE(c);
        EXPECT_NE(man.find(".BI \"vlfs " + c), std::string::npos) << "the man page has no section for it";
        EXPECT_NE(offered.find(c + "\n"), std::string::npos) << "not completed";
        std::string expected;
        for (const std::string& o : optionsOf(vlfs({c, "--help"}).out)) {
            expected += o + "\n";
            // Long options, as groff spells them.
            if (o.rfind("--", 0) != 0 || o == "--help") continue;
            std::string spelled;
            for (char ch : o) spelled += ch == '-' ? "\\-" : std::string(1, ch);
            EXPECT_NE(man.find(spelled), std::string::npos) << o << " is not in the man page";
        }
        // Completing "-" must offer exactly the options help lists, short ones and --help
        // included, one per line.
        EXPECT_EQ(complete({c, "-"}), expected) << "the options completed";
    }
    EXPECT_EQ(complete({"p"}), "pack\nput\n");
    // Completing paths runs vlfs against a.img: the prefix "do" gives both docs files, and mv's
    // NEW argument is offered every path in the image.
    image("a.img", {hostFile("docs/x", {}), hostFile("docs/y", {}), hostFile("z", {})});
    EXPECT_EQ(complete({"cat", "a.img", "do"}), "docs/x\ndocs/y\n");
    EXPECT_EQ(complete({"mv", "a.img", "z", ""}), "docs/x\ndocs/y\nz\n");
}

TEST_F(Usage, BadUsageExitsWithTwo) {
    const struct {
        Args args;
        // Only the first line is compared, because more lines may follow the message.
        std::string err;  // first line
    } cases[] = {
        {{}, "vlfs: A subcommand is required"},
        {{"frob"}, "vlfs: unknown command 'frob'"},
        {{"ls"}, "vlfs: IMAGE is required"},
        {{"ls", "a.img", "b.img"}, "vlfs: The following argument was not expected: b.img"},
        {{"ls", "--bogus", "a.img"}, "vlfs: The following argument was not expected: --bogus"},
        {{"pack", "dir"}, "vlfs: IMAGE is required"},
        {{"cat", "a.img"}, "vlfs: PATH is required"},
        {{"put", "a.img", "host"}, "vlfs: PATH is required"},
        {{"mv", "a.img", "old"}, "vlfs: NEW is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        const ToolRun run = vlfs(c.args);
        EXPECT_EQ(run.status, 2);
        // When stderr has no newline, find returns npos and the whole text is compared.
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.err);
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(Usage, AMissingImageIsNamedWithTheSystemsMessage) {
    put("host.txt", bytesOf("h"));
    for (const Args& args : kImageCommands) {
        SCOPED_TRACE(args[0]);
        const ToolRun run = vlfs(withImage(args, "missing.img"));
        EXPECT_EQ(run.status, 1);
        // The same errno text is expected from every subcommand, with the image path as the named
        // file.
        EXPECT_EQ(run.err, "vlfs: missing.img: No such file or directory\n");
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(Usage, ACorruptImageIsRejectedWithTheLoadersReason) {
    put("host.txt", bytesOf("h"));
    Bytes image = buildImage({hostFile("a", bytesOf("a"))});
    // Only the first byte changes, so the loader rejects the image at its magic check.
    image[0] = 'X';
    put("corrupt.img", image);
    // An empty file must fail on its size before any magic check, with the superblock size in the
    // message.
    put("empty.img", {});
    for (const Args& args : kImageCommands) {
        SCOPED_TRACE(args[0]);
        const ToolRun corrupt = vlfs(withImage(args, "corrupt.img"));
        EXPECT_EQ(corrupt.status, 1);
        EXPECT_EQ(corrupt.err,
                  "vlfs: corrupt.img: invalid image: bad magic at byte 0 (not a VLFS32 image)\n");
        const ToolRun empty = vlfs(withImage(args, "empty.img"));
        EXPECT_EQ(empty.status, 1);
        EXPECT_EQ(
            empty.err,
            "vlfs: empty.img: invalid image: the image is 0 bytes, shorter than the 68-byte superblock\n");
    }
}

TEST_F(Usage, InputsThatMayNeverEndAreRefused) {
    image("a.img", {hostFile("a", bytesOf("a"))});
    const struct {
        Args args;
        std::string err;
    } cases[] = {
        {{"check", "/dev/zero"}, "vlfs: /dev/zero: not a regular file, block device or pipe\n"},
        {{"put", "a.img", "/dev/zero", "z"}, "vlfs: /dev/zero: not a regular file, block device or pipe\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const ToolRun run = vlfs(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
    }
}

TEST_F(Usage, AnUnwritableStdoutIsAFailure) {
    image("a.img", {hostFile("a", patternBytes(10000))});
    // Writes to /dev/full fail with ENOSPC; cat must report the failed stdout as "stdout" and exit
    // 1.
    const ToolRun run = vlfs({"cat", "a.img", "a"}, "/dev/full");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "vlfs: stdout: No space left on device\n");
}

}  // namespace
