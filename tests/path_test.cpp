// normalizePath: the one spelling of a path used as map key and image name.
#include "image/path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct PathCase {
    const char* input;  // null stands for a null pointer
    const char* expected;
};

// Every documented example, then the corner cases around each rule.
const PathCase kCases[] = {
    {nullptr, ""},
    {"", ""},
    {"/", ""},
    {"a", "a"},
    {"/a/b", "a/b"},
    {"a/b/", "a/b"},
    {"a//b///c", "a/b/c"},
    {"a\\b\\c", "a/b/c"},
    {"./a/./b/.", "a/b"},
    {"a/b/../c", "a/c"},
    {"a/..", ""},
    {"../a", "a"},
    {"a/../../b", "b"},
    {"/../../x/y/..", "x"},
    {"Dir/File.TXT", "Dir/File.TXT"},
    {"D:\\data\\x.bin", "D:/data/x.bin"},
    {"a/.../b", "a/.../b"},
    {"a/.b/c.", "a/.b/c."},
    // Separators only, dots only, and their mixtures name nothing.
    {"\\", ""},
    {"//\\//", ""},
    {".", ""},
    {"..", ""},
    {"./../.\\..", ""},
    {"a/b/../..", ""},
    {"../../a", "a"},
    // Mixed separators, and names that only look special.
    {"a\\/b/\\c", "a/b/c"},
    {"..a/b..", "..a/b.."},
    {" / x /  ", " / x /  "},
    {"~/a:b", "~/a:b"},
    {"a/b/c/../../d", "a/d"},
};

TEST(NormalizePath, GivesTheDocumentedResults) {
    for (const PathCase& c : kCases) {
        SCOPED_TRACE(c.input == nullptr ? "(null)" : c.input);
        EXPECT_EQ(vlfs_image::normalizePath(c.input), c.expected);
    }
}

// One string reused for every case, as the runtime's opens reuse theirs:
// nothing of a longer earlier result may survive into a shorter one.
TEST(NormalizePath, IntoAReusedStringGivesTheSameResults) {
    std::string reused = "left/over/from/an/earlier/much/longer/path";
    for (const PathCase& c : kCases) {
        if (c.input == nullptr) continue;
        SCOPED_TRACE(c.input);
        vlfs_image::normalizePathInto(c.input, &reused);
        EXPECT_EQ(reused, c.expected);
    }
}

// Lookups take a path that equals a key as it stands, so exactly the paths
// that normalise to themselves (and name a file) may count as normal.
TEST(NormalizePath, NormalPathsAreExactlyThoseThatNormaliseToThemselves) {
    for (const PathCase& c : kCases) {
        if (c.input == nullptr) continue;
        SCOPED_TRACE(c.input);
        EXPECT_EQ(vlfs_image::isNormalPath(c.input), c.expected == std::string(c.input) && *c.input != 0);
    }
}

TEST(NormalizePath, IsIdempotent) {
    for (const PathCase& c : kCases) {
        const std::string once = vlfs_image::normalizePath(c.input);
        EXPECT_EQ(vlfs_image::normalizePath(once.c_str()), once);
    }
}

TEST(NormalizePath, SpellingsOfOnePathGiveOneKey) {
    const char* spellings[] = {"save/slot1.bin",    "/save/slot1.bin",    "save//slot1.bin",
                               "save\\slot1.bin",   "./save/./slot1.bin", "save/tmp/../slot1.bin",
                               "../save/slot1.bin/"};
    for (const char* s : spellings) EXPECT_EQ(vlfs_image::normalizePath(s), "save/slot1.bin") << s;
}

TEST(NormalizePath, KeepsLetterCase) {
    EXPECT_EQ(vlfs_image::normalizePath("A/b"), "A/b");
    EXPECT_NE(vlfs_image::normalizePath("A/b"), vlfs_image::normalizePath("a/b"));
}

TEST(NormalizePath, PassesHighBytesThrough) {
    const std::string input = "/caf\xC3\xA9//\x80\xFF/../\xFE.";
    EXPECT_EQ(vlfs_image::normalizePath(input.c_str()), "caf\xC3\xA9/\xFE.");
}

TEST(NormalizePath, StopsAtTheFirstZeroByte) {
    const char input[] = "a/b\0/c";
    EXPECT_EQ(vlfs_image::normalizePath(input), "a/b");
}

}  // namespace
