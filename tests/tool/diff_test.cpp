// vlfs diff: the files only one image holds and those that differ, as lines
// and as JSON, and the exit status 0 equal, 1 different, 2 bad input.
#include "tool_runner.h"

namespace {

// a.img and b.img differ in every way diff reports. a-again.img holds a.img's files in another
// order plus an empty only-here, and d.img adds aaa ahead of c.img's two files.
class Diff : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        const Bytes big = patternBytes(9000);  // three clusters
        Bytes bigChanged = big;
        // One flipped byte keeps both sizes at 9000 and puts the first difference at exactly 5000.
        bigChanged[5000] ^= 0xFF;
        image("a.img", {hostFile("same.txt", bytesOf("same")), hostFile("gone.txt", bytesOf("g")),
                        hostFile("grows.txt", bytesOf("0123456789")), hostFile("flagged", bytesOf("f"), 0),
                        hostFile("big.bin", big)});
        // Other files before them, so the same bytes lie in other clusters.
        image("b.img", {hostFile("aaa/first", patternBytes(5000, 7)), hostFile("same.txt", bytesOf("same")),
                        hostFile("grows.txt", bytesOf("0123456789ab")), hostFile("flagged", bytesOf("f"), 1),
                        hostFile("big.bin", bigChanged)});
        // Against b.img this gives a.img's differences plus only-here, so the JSON test also
        // covers an empty file present on one side only.
        image("a-again.img",
              {hostFile("big.bin", big), hostFile("flagged", bytesOf("f"), 0),
               hostFile("grows.txt", bytesOf("0123456789")), hostFile("gone.txt", bytesOf("g")),
               hostFile("same.txt", bytesOf("same")), hostFile("only-here", {})});
        image("c.img", {hostFile("zzz", patternBytes(12000, 3)), hostFile("big.bin", big)});
        image("d.img", {hostFile("aaa", patternBytes(100, 4)), hostFile("big.bin", big),
                        hostFile("zzz", patternBytes(12000, 3))});
    }
};

// Lines come in path order whatever their kind: + for b only, - for a only, M for changed. A
// changed size is reported without an offset, and flags are shown as eight hex digits.
TEST_F(Diff, ListsEveryDifferenceInPathOrder) {
    const ToolRun run = vlfs({"diff", "a.img", "b.img"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              "+ aaa/first\n"
              "M big.bin (bytes differ from offset 5000)\n"
              "M flagged (flags 0x00000000 -> 0x00000001)\n"
              "- gone.txt\n"
              "M grows.txt (size 10 -> 12)\n");
}

TEST_F(Diff, SameFilesAreEqualWhereverTheirBytesLie) {
    const ToolRun same = vlfs({"diff", "a.img", "a.img"});
    EXPECT_EQ(same.status, 0);
    // Equal images print nothing at all, on either stream.
    EXPECT_EQ(same.out + same.err, "");
    // In d.img a file before them moves big.bin and zzz to other clusters.
    const ToolRun moved = vlfs({"diff", "c.img", "d.img"});
    EXPECT_EQ(moved.status, 1);
    // Files whose bytes sit in other clusters still compare equal, so only the added file is
    // listed.
    EXPECT_EQ(moved.out, "+ aaa\n");

    const ToolRun json = vlfs({"diff", "--json", "a.img", "a.img"});
    EXPECT_EQ(json.status, 0);
    // Even when the images are equal, the JSON keeps all three lists, empty.
    EXPECT_EQ(json.out,
              "{\"a\": \"a.img\", \"b\": \"a.img\", \"equal\": true,\n"
              " \"only_in_a\": [],\n \"only_in_b\": [],\n \"changed\": []}\n");
}

TEST_F(Diff, JsonGivesEveryField) {
    const ToolRun run = vlfs({"diff", "--json", "a-again.img", "b.img"});
    EXPECT_EQ(run.status, 1) << run.err;
    // first_difference is null both where the bytes agree and where only the length differs, as
    // grows.txt's first ten bytes match. only_in_a is sorted although a-again.img was built in
    // another order.
    EXPECT_EQ(run.out,
              "{\"a\": \"a-again.img\", \"b\": \"b.img\", \"equal\": false,\n"
              " \"only_in_a\": [\"gone.txt\", \"only-here\"],\n"
              " \"only_in_b\": [\"aaa/first\"],\n"
              " \"changed\": [\n"
              "  {\"path\": \"big.bin\", \"size_a\": 9000, \"size_b\": 9000, \"flags_a\": 0, \"flags_b\": 0, "
              "\"first_difference\": 5000},\n"
              "  {\"path\": \"flagged\", \"size_a\": 1, \"size_b\": 1, \"flags_a\": 0, \"flags_b\": 1, "
              "\"first_difference\": null},\n"
              "  {\"path\": \"grows.txt\", \"size_a\": 10, \"size_b\": 12, \"flags_a\": 0, \"flags_b\": 0, "
              "\"first_difference\": null}\n"
              "]}\n");
}

TEST_F(Diff, BadInputExitsWithTwo) {
    Bytes corrupt = buildImage({hostFile("a", bytesOf("a"))});
    corrupt[0] = 'X';
    put("corrupt.img", corrupt);
    // Missing files, bad magic, a missing operand and an unknown option must all exit with 2 and
    // print nothing on stdout.
    const struct {
        std::vector<std::string> args;
        std::string err;  // first line
    } cases[] = {
        {{"diff", "a.img", "missing.img"}, "vlfs: missing.img: No such file or directory"},
        {{"diff", "missing.img", "a.img"}, "vlfs: missing.img: No such file or directory"},
        {{"diff", "corrupt.img", "a.img"},
         "vlfs: corrupt.img: invalid image: bad magic at byte 0 (not a VLFS32 image)"},
        {{"diff", "a.img"}, "vlfs: B is required"},
        {{"diff", "--bogus", "a.img", "b.img"}, "vlfs: The following argument was not expected: --bogus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const ToolRun run = vlfs(c.args);
        EXPECT_EQ(run.status, 2);
        // Only the first line of stderr is compared; without a newline, find gives npos and the
        // whole text is compared.
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.err);
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
