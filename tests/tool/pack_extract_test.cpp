// vlfs pack and vlfs extract: a tree goes in and comes back byte for byte,
// and extract never writes outside its directory.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tool_runner.h"

namespace fs = std::filesystem;

namespace {

class PackExtract : public ToolTest {
protected:
    // A small tree with what tends to go wrong: an empty file, a hidden one,
    // every byte value, a file across clusters, nesting.
    void makeTree() {
        Bytes everyByte(256);
        for (int i = 0; i < 256; ++i) everyByte[i] = uint8_t(i);
        put("src/baremetal/boot.cfg", bytesOf("stage2=kernel\n"));
        put("src/empty.txt", {});
        put("src/.hidden", bytesOf("h"));
        put("src/bin/every-byte", everyByte);
        put("src/levels/world1/tiles.bin", patternBytes(9000));
    }
    static constexpr uint64_t kTreeBytes = 14 + 0 + 1 + 256 + 9000;
};

TEST_F(PackExtract, PackSummarisesAndExtractGivesTheSameTreeBack) {
    makeTree();
    const ToolRun pack = vlfs({"pack", "src", "out.img"});
    EXPECT_EQ(pack.status, 0);
    EXPECT_EQ(pack.err, "");  // no progress line when stderr is not a terminal
    const uint64_t imageSize = fs::file_size(at("out.img"));
    EXPECT_EQ(pack.out, "packed 5 files (" + std::to_string(kTreeBytes) + " bytes) from src into out.img (" +
                            std::to_string(imageSize) + " bytes)\n");

    const ToolRun extract = vlfs({"extract", "out.img", "copy/of/src"});
    EXPECT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(extract.out + extract.err, "");
    EXPECT_EQ(tree(at("copy/of/src")), tree(at("src")));
}

TEST_F(PackExtract, QuietPackPrintsNothing) {
    makeTree();
    const ToolRun pack = vlfs({"pack", "--quiet", "src", "out.img"});
    EXPECT_EQ(pack.status, 0);
    EXPECT_EQ(pack.out + pack.err, "");
    EXPECT_TRUE(fs::is_regular_file(at("out.img")));
}

TEST_F(PackExtract, PackFailuresNameTheFileAndKeepTheOldImage) {
    makeTree();
    put("file.txt", bytesOf("x"));
    fs::create_directory(at("a-directory"));
    const std::string deep = "src/" + std::string(120, 'd') + "/" + std::string(125, 'f');
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"pack", "missing", "out.img"}, "vlfs: missing: No such file or directory\n"},
        {{"pack", "file.txt", "out.img"}, "vlfs: file.txt: Not a directory\n"},
        {{"pack", "src", "no/such/dir/out.img"}, "vlfs: no/such/dir/out.img: No such file or directory\n"},
        {{"pack", "src", "a-directory"}, "vlfs: a-directory: Is a directory\n"},
        {{"pack", "src", "/dev/full"}, "vlfs: /dev/full: No space left on device\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const ToolRun run = vlfs(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(fs::exists(at("out.img")));

    ASSERT_EQ(vlfs({"pack", "-q", "src", "out.img"}).status, 0);
    const Bytes good = contents(at("out.img"));
    put(deep, bytesOf("too deep"));  // its image path is 246 bytes
    const ToolRun run = vlfs({"pack", "src", "out.img"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "vlfs: " + deep + ": its image path is 246 bytes; an image path holds at most 239\n");
    EXPECT_EQ(contents(at("out.img")), good);
}

class Extract : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        image("in.img",
              {hostFile("docs/readme.txt", bytesOf("from the image")), hostFile("a.txt", bytesOf("A"))});
        put("outside/keep.txt", bytesOf("outside"));
    }
    std::map<std::string, Bytes> outside() { return tree(at("outside")); }
};

TEST_F(Extract, KeepsExistingFilesUnlessForced) {
    put("out/a.txt", bytesOf("mine"));
    const ToolRun kept = vlfs({"extract", "in.img", "out"});
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.err, "vlfs: out/a.txt: already exists (use --force to replace it)\n");
    EXPECT_EQ(contents(at("out/a.txt")), bytesOf("mine"));
    EXPECT_EQ(contents(at("out/docs/readme.txt")), bytesOf("from the image"));  // the others are written

    const ToolRun forced = vlfs({"extract", "--force", "in.img", "out/"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(contents(at("out/a.txt")), bytesOf("A"));
}

TEST_F(Extract, NeverFollowsALinkedDirectory) {
    fs::create_directory(at("out"));
    fs::create_directory_symlink("../outside", at("out/docs"));
    for (bool force : {false, true}) {
        std::vector<std::string> args = {"extract", "in.img", "out"};
        if (force) args.push_back("--force");
        const ToolRun run = vlfs(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "vlfs: out/docs: is a symbolic link; extract does not follow links\n");
        EXPECT_EQ(outside(), (std::map<std::string, Bytes>{{"keep.txt", bytesOf("outside")}}));
    }
}

TEST_F(Extract, ReplacesALinkedFileOnlyWithForceAndNeverWritesThroughIt) {
    fs::create_directory(at("out"));
    fs::create_symlink("../outside/keep.txt", at("out/a.txt"));
    const ToolRun kept = vlfs({"extract", "in.img", "out"});
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.err, "vlfs: out/a.txt: already exists (use --force to replace it)\n");
    EXPECT_TRUE(fs::is_symlink(at("out/a.txt")));

    EXPECT_EQ(vlfs({"extract", "-f", "in.img", "out"}).status, 0);
    EXPECT_FALSE(fs::is_symlink(at("out/a.txt")));
    EXPECT_EQ(contents(at("out/a.txt")), bytesOf("A"));
    EXPECT_EQ(outside(), (std::map<std::string, Bytes>{{"keep.txt", bytesOf("outside")}}));
}

TEST_F(Extract, BadTargets) {
    put("plain", bytesOf("x"));
    fs::create_directories(at("out/a.txt"));
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"extract", "in.img", "plain"}, "vlfs: plain: Not a directory\n"},
        {{"extract", "in.img", "plain/sub"}, "vlfs: plain/sub: Not a directory\n"},
        {{"extract", "-f", "in.img", "out"}, "vlfs: out/a.txt: is a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        const ToolRun run = vlfs(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
    }
}

// A link out of the tree is packed unless --no-outside-links, which refuses
// it by name and leaves the earlier image.
TEST_F(PackExtract, OutsideLinksAreRefusedWhenAsked) {
    makeTree();
    put("secret", bytesOf("not for the image"));
    fs::create_symlink("../secret", at("src/leak"));
    EXPECT_EQ(vlfs({"pack", "-q", "src", "out.img"}).status, 0);
    const Bytes packed = contents(at("out.img"));
    const ToolRun refused = vlfs({"pack", "-q", "--no-outside-links", "src", "out.img"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "vlfs: src/leak: symbolic link leads outside src\n");
    EXPECT_EQ(contents(at("out.img")), packed);
}

// A file that cannot be written whole (here: past the file size limit) is
// reported and not left behind in part; the others are extracted.
TEST_F(Extract, FileThatCannotBeWrittenWholeIsNotLeftInPart) {
    image("big.img", {hostFile("big", patternBytes(100000)), hostFile("small", bytesOf("s"))});
    rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const rlimit limit{50000, old.rlim_max};
    signal(SIGXFSZ, SIG_IGN);  // inherited by the tool: a failed write instead of a kill
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const ToolRun run = vlfs({"extract", "big.img", "out"});
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(run.status, 1);
    // The first line: an instrumented build adds its own complaint about the limit.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), "vlfs: out/big: File too large\n");
    EXPECT_EQ(tree(at("out")), (std::map<std::string, Bytes>{{"small", bytesOf("s")}}));
}

// A file whose content is not what its size says (a pseudo-file of /proc)
// is not packed wrongly: the pack fails naming it, and the earlier image
// stays.
TEST_F(PackExtract, PackRefusesAFileThatIsNotWhatItMeasures) {
    if (access("/proc/version", R_OK) != 0) GTEST_SKIP() << "no /proc/version here";
    makeTree();
    EXPECT_EQ(vlfs({"pack", "-q", "src", "out.img"}).status, 0);
    const Bytes packed = contents(at("out.img"));
    fs::create_symlink("/proc/version", at("src/version"));
    const ToolRun run = vlfs({"pack", "-q", "src", "out.img"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "vlfs: src/version: changed while it was read; nothing written\n");
    EXPECT_EQ(contents(at("out.img")), packed);
}

}  // namespace
