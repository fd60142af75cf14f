// The builder's order, against a plain sort of the paths: bootstrap paths
// first, then unsigned bytes, a proper prefix first. The paths below differ
// inside their first 8 bytes, only after them, or only by a zero byte that
// the builder's sort key cannot tell from the end of a shorter path.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "test_images.h"

namespace {

const std::string kPaths[] = {
    "a",
    std::string("a\0", 2),
    std::string("a\0b", 3),
    std::string("a\0\0", 3),
    "ab",
    "abcdefg",
    "abcdefgh",
    std::string("abcdefgh\0", 9),
    "abcdefghi",
    "abcdefgh/x",
    "abcdefgg\xFF",
    "abcdefg\xFF",
    "\x7F",
    "\x80",
    "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01",
    "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF",
    "longer/path/below/one/directory/b",
    "longer/path/below/one/directory/a",
    "longer/path/below/one/directorz",
    "baremetal/b",
    "baremetal/a/very/long/name",
    "Velloran.app/Contents/BareMetal/x",
    "",
};

bool isBootstrap(const std::string& p) {
    return p.rfind("baremetal/", 0) == 0 || p.rfind("Velloran.app/Contents/BareMetal/", 0) == 0;
}

// Entry i's flag word, which each file below carries as its expected rank.
uint32_t flagsOfEntry(const Bytes& image, uint32_t i) {
    const uint64_t directory = uint64_t(word(image, sb::kDirectoryStart)) * 512;
    return word(image, directory + 256 * uint64_t(i) + 248);
}

TEST(ImageOrder, MatchesAPlainSortOfThePaths) {
    std::vector<std::string> expected(std::begin(kPaths), std::end(kPaths));
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        if (isBootstrap(a) != isBootstrap(b)) return isBootstrap(a);
        return a < b;
    });
    // Given in reverse and in a rotated order, so no input starts sorted.
    for (size_t shift : {size_t(0), size_t(7)}) {
        std::vector<vlfs::HostFile> files;
        for (size_t k = 0; k < expected.size(); ++k) {
            const size_t i = (expected.size() - 1 - k + shift) % expected.size();
            files.push_back(hostFile(expected[i], bytesOf("x"), uint32_t(i)));
        }
        const Bytes image = buildImage(files);
        for (uint32_t i = 0; i < expected.size(); ++i) EXPECT_EQ(flagsOfEntry(image, i), i) << "entry " << i;
    }
}

// Many paths that share long prefixes, end in zero bytes, or differ only
// far in, as the files of one directory do: the order still matches.
TEST(ImageOrder, MatchesAPlainSortOfManyPathsWithLongCommonPrefixes) {
    const std::string pieces[] = {"dir", "/",          "file", std::string(1, '\0'), "\xFF", "0",
                                  "1",   "baremetal/", "a"};
    uint64_t state = 42;
    const auto next = [&state] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return size_t(state >> 33);
    };
    std::vector<std::string> paths;
    while (paths.size() < 3000) {
        std::string p;
        for (size_t n = next() % 12; n > 0; --n) p += pieces[next() % 9];
        if (p.size() < 240) paths.push_back(p);
    }
    std::vector<std::string> expected = paths;
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        if (isBootstrap(a) != isBootstrap(b)) return isBootstrap(a);
        return a < b;
    });
    // Each file carries the rank of its path; equal paths share one.
    std::map<std::string, uint32_t> rank;
    for (size_t i = 0; i < expected.size(); ++i) rank.emplace(expected[i], uint32_t(i));
    std::vector<vlfs::HostFile> files;
    for (const std::string& p : paths) files.push_back(hostFile(p, {}, rank.at(p)));
    const Bytes image = buildImage(files);
    for (uint32_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(flagsOfEntry(image, i), rank.at(expected[i])) << "entry " << i;
    }
}

}  // namespace
