// The index of mounted files: lookups after any mix of additions and
// removals, records that never move, and names read in place.
#include "mounted/file_map.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using vlfs_mounted::FileMap;
using vlfs_mounted::MountedFile;

// Random additions and removals over keys that share long prefixes, against
// a plain map: every key present is found at the record it got when it was
// added, however the table grew and whatever removals moved its slot, and
// no key removed is found.
TEST(FileMap, AgreesWithAPlainMapThroughAdditionsAndRemovals) {
    for (const size_t keys : {size_t(7), size_t(300), size_t(5000)}) {
        SCOPED_TRACE(keys);
        std::mt19937 rng{unsigned(keys)};
        FileMap files;
        std::unordered_map<std::string, MountedFile*> model;
        for (int step = 0; step < 20000; ++step) {
            const std::string key =
                "dir" + std::to_string(rng() % 7) + "/file" + std::to_string(rng() % keys);
            MountedFile* found = files.find(key);
            const auto known = model.find(key);
            ASSERT_EQ(found, known == model.end() ? nullptr : known->second) << key;
            if (found != nullptr && rng() % 2 == 0) {
                files.erase(found);
                model.erase(known);
            } else {
                bool inserted = false;
                MountedFile& file = files.entryOf(key, &inserted);
                EXPECT_EQ(inserted, found == nullptr);
                EXPECT_EQ(file.name(), key);
                model[key] = &file;
            }
            ASSERT_EQ(files.size(), model.size());
        }
        for (const auto& entry : model) EXPECT_EQ(files.find(entry.first), entry.second) << entry.first;
        size_t visited = 0;
        files.forEach([&](MountedFile& f) { visited += model.at(std::string(f.name())) == &f ? 1 : 0; });
        EXPECT_EQ(visited, model.size());
    }
}

// A mount reserves room for its files, adds them with names that stay in
// the image, and may later point them at the same bytes elsewhere.
// Names that share a hash from a fixed start, as an image made in advance
// could choose thousands of them, do not share it in this run: a mount of
// such names cannot cost the square of their number.
TEST(FileMap, HashIsKeyedForTheRun) {
    std::unordered_map<uint32_t, std::string> seen;
    std::string first, second;
    for (uint32_t i = 0; first.empty(); ++i) {
        std::string name = "name" + std::to_string(i);
        const auto slot = seen.emplace(vlfs_mounted::hashKeyFrom(name, 0), name);
        if (!slot.second) {
            first = slot.first->second;
            second = name;
        }
    }
    EXPECT_NE(vlfs_mounted::processHashKey(), 0u);
    EXPECT_NE(vlfs_mounted::hashKey(first), vlfs_mounted::hashKey(second)) << first << " and " << second;
}

// A mount's records are appended in directory order and indexed last
// first: names in the image are read there, a later record of a name hides
// an earlier one, which is emptied, and other names are copied.
TEST(FileMap, MountRecordsReadNamesInPlaceAndTheLastOfANameWins) {
    const std::string image = "a/one b/two a/one";
    FileMap files;
    files.reserve(3);
    MountedFile& first = files.appendToBlock(std::string_view(image).substr(0, 5), true);
    MountedFile& copied = files.appendToBlock("b/two", false);
    MountedFile& last = files.appendToBlock(std::string_view(image).substr(12, 5), true);
    files.indexBlock();
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(files.find("a/one"), &last);
    EXPECT_EQ(last.name().data(), image.data() + 12);
    EXPECT_TRUE(first.name().empty()) << "the hidden record is emptied";
    EXPECT_EQ(files.find("b/two"), &copied);
    EXPECT_NE(copied.name().data(), image.data() + 6);
    EXPECT_EQ(&files.entryOf("a/one"), &last);

    // The same names somewhere else, as after a repack.
    const std::string moved = image;
    last.pointNameAt(moved.data());
    copied.pointNameAt(moved.data() + 6);
    EXPECT_EQ(files.find("a/one"), &last);
    EXPECT_EQ(files.find("b/two"), &copied);
    EXPECT_EQ(files.find("a/one")->name().data(), moved.data());
}

TEST(FileMap, MovesAsAWhole) {
    FileMap files;
    MountedFile& f = files.entryOf("f");
    FileMap moved = std::move(files);
    EXPECT_EQ(moved.find("f"), &f);
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(files.find("f"), nullptr);
    files = std::move(moved);
    EXPECT_EQ(files.find("f"), &f);
}

}  // namespace
