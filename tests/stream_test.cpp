// File streams: modes, reading, writing, seeking, indicators, flushing, and
// streams whose file has gone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "mounted/handle.h"
#include "mounted/state.h"
#include "test_images.h"
#include "vlfs.h"

namespace {

// Mounts "f" = "hello" and "digits" = "0123456789"; unmounts afterwards.
class StreamTest : public ::testing::Test {
protected:
    // The image is built and mounted anew on each call. Loops call this again to reset, and the
    // new mount replaces the old state.
    void SetUp() override {
        const Bytes image =
            buildImage({hostFile("f", bytesOf("hello")), hostFile("digits", bytesOf("0123456789"))});
        ASSERT_TRUE(vlfs_mount_image(image.data(), image.size()));
    }
    void TearDown() override { vlfs_unmount(); }
};

// Asks for up to max one-byte elements and shrinks the string to the count returned, so a short
// read gives a shorter string.
std::string readAll(VLFSFile* h, size_t max = 64) {
    std::string out(max, '\0');
    out.resize(size_t(vlfs_fread(&out[0], 1, max, h)));
    return out;
}

uint64_t writeText(VLFSFile* h, const std::string& text) {
    return vlfs_fwrite(text.data(), 1, text.size(), h);
}

// One row of the open table below.
struct ModeCase {
    const char* mode;
    const char* path;  // "f" holds "hello"; "new" does not exist
    bool opens;
    bool readable, writable;
    const char* after;  // the file's contents after the open
    // The expected position right after the open: 5, the end of "hello", for append modes on "f";
    // 0 otherwise.
    int64_t position;
};

// Only which of r, w, a, + occur counts; "r+" creates, "a" reads.
const ModeCase kModes[] = {
    {"r", "f", true, true, false, "hello", 0},      {"rb", "f", true, true, false, "hello", 0},
    {"r", "new", false, false, false, "<none>", 0}, {"r+", "new", true, true, true, "", 0},
    {"rb+", "f", true, true, true, "hello", 0},     {"r+b", "f", true, true, true, "hello", 0},
    {"w", "f", true, false, true, "", 0},           {"wb", "new", true, false, true, "", 0},
    {"w+", "f", true, true, true, "", 0},           {"a", "f", true, true, true, "hello", 5},
    {"ab+", "f", true, true, true, "hello", 5},     {"a+", "new", true, true, true, "", 0},
    {"bw", "f", true, false, true, "", 0},          {"", "f", true, false, false, "hello", 0},
    {"xb", "f", true, false, false, "hello", 0},    {"", "new", false, false, false, "<none>", 0},
};

TEST_F(StreamTest, ModesDecideAccessCreationTruncationAndStart) {
    for (const ModeCase& c : kModes) {
        // Remounts, so each row sees the original "f" and no "new", whatever earlier rows created
        // or truncated.
        SetUp();
        SCOPED_TRACE(std::string("mode \"") + c.mode + "\" on " + c.path);
        const uint8_t* image = vlfs_image_data();
        VLFSFile* h = vlfs_fopen(c.path, c.mode);
        EXPECT_EQ(h != nullptr, c.opens);
        EXPECT_EQ(contents(c.path), c.after);
        // Even a truncating open does not mark the state dirty.
        EXPECT_FALSE(gState->dirty);
        if (h != nullptr) {
            EXPECT_EQ(h->readable, c.readable);
            EXPECT_EQ(h->writable, c.writable);
            EXPECT_EQ(vlfs_ftell(h), c.position);
            EXPECT_EQ(vlfs_fclose(h), 0);
        }
        EXPECT_EQ(vlfs_image_data(), image) << "opening and closing unwritten never rebuilds";
    }
}

TEST_F(StreamTest, OpenRefusals) {
    EXPECT_EQ(vlfs_fopen(nullptr, "r"), nullptr);
    EXPECT_EQ(vlfs_fopen("f", nullptr), nullptr);
    // Both paths normalise to the empty path, so there is nothing to create.
    EXPECT_EQ(vlfs_fopen("/./", "w"), nullptr);
    EXPECT_EQ(vlfs_fopen("a/..", "w"), nullptr);
    vlfs_unmount();
    // With nothing mounted, even a write-mode open is refused.
    EXPECT_EQ(vlfs_fopen("f", "w"), nullptr);
}

TEST_F(StreamTest, PathsAreNormalised) {
    // The path normalises to "x/f2": the backslash and double slash become single separators, and
    // "y/.." drops out. The handle points at that map entry.
    VLFSFile* h = vlfs_fopen("\\x//y/../f2", "w");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->file, &fileAt(gState->files, "x/f2"));
    EXPECT_EQ(writeText(h, "z"), 1u);
    EXPECT_EQ(vlfs_fclose(h), 0);
    EXPECT_EQ(contents("x/f2"), "z");
}

TEST_F(StreamTest, ReadSetsAndClearsEndOfFile) {
    VLFSFile* h = vlfs_fopen("digits", "r");
    char buf[16];
    EXPECT_EQ(vlfs_fread(buf, 1, 10, h), 10u);
    // Reading exactly the ten remaining bytes does not set end of file. Only a read that comes up
    // short does.
    EXPECT_EQ(vlfs_feof(h), 0) << "reading exactly what remains is complete";
    EXPECT_EQ(vlfs_fread(buf, 1, 1, h), 0u);
    EXPECT_EQ(vlfs_feof(h), 1);
    VLFSFile* w = vlfs_fopen("digits", "a");
    EXPECT_EQ(writeText(w, "AB"), 2u);
    // A second stream appends "AB", so the reader at position 10 finds new bytes, and its next
    // complete read clears end of file.
    EXPECT_EQ(vlfs_getc(h), 'A');
    EXPECT_EQ(vlfs_feof(h), 0) << "a complete read after the file grew clears it";
    EXPECT_EQ(vlfs_getc(h), 'B');
    EXPECT_EQ(vlfs_fread(buf, 1, 1, h), 0u);
    EXPECT_EQ(writeText(w, "C"), 1u);
    EXPECT_EQ(vlfs_fread(buf, 1, 1, h), 1u);
    EXPECT_EQ(vlfs_feof(h), 0);
    EXPECT_EQ(buf[0], 'C');
    vlfs_fclose(w);
    vlfs_fclose(h);
}

TEST_F(StreamTest, PartialElementIsCopiedButNotCounted) {
    VLFSFile* h = vlfs_fopen("digits", "r");
    char buf[12] = {};
    // With 10 bytes and 4-byte elements, two whole elements are counted. The last two bytes are
    // still copied, and the position reaches 10.
    EXPECT_EQ(vlfs_fread(buf, 4, 3, h), 2u);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    EXPECT_EQ(vlfs_ftell(h), 10);
    EXPECT_EQ(vlfs_feof(h), 1);
    vlfs_fclose(h);
}

TEST_F(StreamTest, PushbackComesFirstAndLeavesThePosition) {
    VLFSFile* h = vlfs_fopen("digits", "r");
    EXPECT_EQ(vlfs_getc(h), '0');
    EXPECT_EQ(vlfs_ftell(h), 1);
    // Pushing back leaves the position at 1. Reading the pushed byte does not advance it either,
    // so the next getc gives '1'.
    EXPECT_EQ(vlfs_ungetc('Z', h), 'Z');
    EXPECT_EQ(vlfs_ftell(h), 1) << "unlike standard I/O";
    EXPECT_EQ(vlfs_getc(h), 'Z');
    EXPECT_EQ(vlfs_getc(h), '1');
    EXPECT_EQ(vlfs_ungetc('Q', h), 'Q');
    // There is one slot, so 'R' replaces 'Q'. The value 256+'R' keeps only its low 8 bits.
    EXPECT_EQ(vlfs_ungetc(256 + 'R', h), 'R') << "one slot, low 8 bits";
    EXPECT_EQ(vlfs_ungetc(-1, h), -1);
    // The position was 2 after '1'. 'R' comes from the slot without moving it, then '2' and '3'
    // take it to 4.
    EXPECT_EQ(readAll(h, 3), "R23");
    EXPECT_EQ(vlfs_ftell(h), 4);
    // 256 has a low byte of 0, so 0 is pushed and returned.
    EXPECT_EQ(vlfs_ungetc(256, h), 0);
    EXPECT_EQ(vlfs_fseek(h, 0, VLFS_SEEK_END), 0);
    EXPECT_EQ(vlfs_getc(h), -1) << "a seek drops the pushed-back byte";
    EXPECT_EQ(vlfs_feof(h), 1);
    EXPECT_EQ(vlfs_ungetc('x', h), 'x');
    // Pushing back a byte clears end of file, and the byte is served before end of file is met
    // again.
    EXPECT_EQ(vlfs_feof(h), 0);
    EXPECT_EQ(vlfs_getc(h), 'x');
    EXPECT_EQ(vlfs_getc(h), -1);
    vlfs_fclose(h);
}

TEST_F(StreamTest, GetcFollowsReadRules) {
    VLFSFile* w = vlfs_fopen("f", "w");
    EXPECT_EQ(vlfs_getc(w), -1) << "not readable";
    vlfs_fclose(w);
    VLFSFile* h = vlfs_fopen("digits", "r");
    ASSERT_EQ(vlfs_fseek(h, 9, VLFS_SEEK_SET), 0);
    EXPECT_EQ(vlfs_getc(h), '9');
    EXPECT_EQ(vlfs_feof(h), 0);
    EXPECT_EQ(vlfs_getc(h), -1);
    EXPECT_EQ(vlfs_feof(h), 1);
    ASSERT_EQ(vlfs_fseek(h, 0, VLFS_SEEK_SET), 0);
    // A null buffer reads nothing, even on a readable stream with bytes left.
    EXPECT_EQ(vlfs_fread(nullptr, 1, 1, h), 0u);
    vlfs_fclose(h);
}

TEST_F(StreamTest, WritesOverwriteExtendAndFillGapsWithZeros) {
    VLFSFile* h = vlfs_fopen("f", "r+");
    EXPECT_EQ(vlfs_fwrite("J", 1, 1, h), 1u);
    EXPECT_EQ(contents("f"), "Jello");
    ASSERT_EQ(vlfs_fseek(h, 3, VLFS_SEEK_SET), 0);
    // Two 2-byte elements write "XYZW" at position 3, overwriting "lo" and extending the file to 7
    // bytes. The count returned is 2.
    EXPECT_EQ(vlfs_fwrite("XYZW", 2, 2, h), 2u);
    EXPECT_EQ(contents("f"), "JelXYZW");
    // The seek lands at 7 + 10 = 17, past the end. The write of "!" there leaves ten zero bytes
    // before it and moves the position to 18.
    ASSERT_EQ(vlfs_fseek(h, 10, VLFS_SEEK_END), 0);
    char c;
    EXPECT_EQ(vlfs_fread(&c, 1, 1, h), 0u);
    EXPECT_EQ(vlfs_feof(h), 1);
    EXPECT_EQ(vlfs_fwrite("!", 1, 1, h), 1u);
    EXPECT_EQ(vlfs_feof(h), 1) << "a write leaves end of file alone";
    EXPECT_EQ(vlfs_ftell(h), 18);
    EXPECT_EQ(contents("f"), std::string("JelXYZW") + std::string(10, '\0') + "!");
    vlfs_fclose(h);
}

TEST_F(StreamTest, AppendOnlyPlacesTheStart) {
    VLFSFile* h = vlfs_fopen("f", "a");
    EXPECT_EQ(writeText(h, "!"), 1u);
    // An append-mode stream can seek back to 0. Its writes then go to the current position, not to
    // the end, as "Jello!" shows.
    ASSERT_EQ(vlfs_fseek(h, 0, VLFS_SEEK_SET), 0);
    EXPECT_EQ(readAll(h, 2), "he") << "append mode reads";
    ASSERT_EQ(vlfs_fseek(h, 0, VLFS_SEEK_SET), 0);
    EXPECT_EQ(writeText(h, "J"), 1u);
    EXPECT_EQ(contents("f"), "Jello!");
    vlfs_fclose(h);
}

TEST_F(StreamTest, RefusedReadsAndWritesChangeNothing) {
    VLFSFile* r = vlfs_fopen("f", "r");
    VLFSFile* w = vlfs_fopen("digits", "r+");
    ASSERT_EQ(vlfs_fseek(w, 2, VLFS_SEEK_SET), 0);
    ASSERT_EQ(vlfs_ungetc('p', w), 'p');
    char buf[4];
    // 2^33 × 2^33 = 2^66 does not fit in 64 bits, so both calls must be refused without copying
    // anything.
    const uint64_t big = uint64_t(1) << 33;
    struct Call {
        const char* what;
        std::function<uint64_t()> call;
    } calls[] = {
        {"write on a read-only stream", [&] { return vlfs_fwrite("x", 1, 1, r); }},
        {"null buffer", [&] { return vlfs_fwrite(nullptr, 1, 1, w); }},
        {"zero size", [&] { return vlfs_fwrite("x", 0, 1, w); }},
        {"zero count", [&] { return vlfs_fwrite("x", 1, 0, w); }},
        {"write product past 64 bits", [&] { return vlfs_fwrite("x", big, big, w); }},
        {"read product past 64 bits", [&] { return vlfs_fread(buf, big, big, w); }},
        {"read with zero count", [&] { return vlfs_fread(buf, 1, 0, w); }},
        {"read of a write-only stream",
         [&] {
             VLFSFile* wo = vlfs_fopen("other", "w");
             const uint64_t n = vlfs_fread(buf, 1, 1, wo);
             vlfs_fclose(wo);
             return n;
         }},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), 0u);
        EXPECT_EQ(contents("f"), "hello");
        EXPECT_EQ(contents("digits"), "0123456789");
        EXPECT_EQ(vlfs_ftell(w), 2);
        EXPECT_EQ(w->pushback, 'p');
        // A refused call sets no flag. The pushback, the position and the dirty state stay as they
        // were before it.
        EXPECT_FALSE(w->modified || r->modified || w->eof || gState->dirty);
    }
    vlfs_fclose(r);
    vlfs_fclose(w);
}

// A write there is refused; a read there finds the end of the file like any
// read past it, so a loop until end of file ends.
TEST_F(StreamTest, TopOfThePositionRange) {
    VLFSFile* h = vlfs_fopen("f", "r+");
    // A seek to INT64_MAX is accepted even far past the end of a 5-byte file.
    ASSERT_EQ(vlfs_fseek(h, INT64_MAX, VLFS_SEEK_SET), 0);
    EXPECT_EQ(vlfs_fwrite("x", 1, 1, h), 0u);
    EXPECT_EQ(vlfs_ferror(h), 0) << "a refused write is no error";
    char c;
    EXPECT_EQ(vlfs_fread(&c, 1, 1, h), 0u);
    EXPECT_EQ(vlfs_feof(h), 1);
    // After clearerr, getc at that position sets end of file again, so a loop that reads until end
    // of file stops.
    vlfs_clearerr(h);
    EXPECT_EQ(vlfs_getc(h), VLFS_EOF);
    EXPECT_EQ(vlfs_feof(h), 1);
    EXPECT_EQ(vlfs_ftell(h), INT64_MAX);
    EXPECT_EQ(contents("f"), "hello");
    EXPECT_FALSE(h->modified || gState->dirty);
    // 1 from INT64_MAX would overflow, so the seek is refused and the position stays.
    EXPECT_EQ(vlfs_fseek(h, 1, VLFS_SEEK_CUR), -1) << "past INT64_MAX";
    EXPECT_EQ(vlfs_ftell(h), INT64_MAX);
    vlfs_fclose(h);
}

TEST_F(StreamTest, SeekOriginsAndRefusals) {
    VLFSFile* h = vlfs_fopen("digits", "r");
    struct SeekCase {
        int64_t offset;
        int origin;
        int result;
        // Each case starts at position 4 with 'u' pushed back and end of file set. For example, -5
        // from the current position would be -1 and is refused, while 10 from the end gives 20,
        // past the 10 bytes.
        int64_t position;  // from a start at 4
    } cases[] = {
        {2, VLFS_SEEK_SET, 0, 2},
        {2, VLFS_SEEK_CUR, 0, 6},
        {-3, VLFS_SEEK_END, 0, 7},
        {10, VLFS_SEEK_END, 0, 20},
        {-4, VLFS_SEEK_CUR, 0, 0},
        {-5, VLFS_SEEK_CUR, -1, 4},
        {-1, VLFS_SEEK_SET, -1, 4},
        {0, 3, -1, 4},
        {0, -1, -1, 4},
        {INT64_MIN, VLFS_SEEK_END, -1, 4},
    };
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " from " << c.origin);
        vlfs_clearerr(h);
        ASSERT_EQ(vlfs_fseek(h, 4, VLFS_SEEK_SET), 0);
        ASSERT_EQ(vlfs_ungetc('u', h), 'u');
        h->eof = true;  // as a short read would have left it
        EXPECT_EQ(vlfs_fseek(h, c.offset, c.origin), c.result);
        EXPECT_EQ(vlfs_ftell(h), c.position);
        // A successful seek drops the pushback and clears end of file. A refused one keeps both
        // and sets the error flag, and from here on end of file reads 1 too.
        EXPECT_EQ(vlfs_ferror(h), c.result == 0 ? 0 : 1);
        EXPECT_EQ(vlfs_feof(h), c.result == 0 ? 0 : 1);
        EXPECT_EQ(h->pushback, c.result == 0 ? -1 : 'u');
        vlfs_clearerr(h);
        EXPECT_EQ(vlfs_ferror(h) + vlfs_feof(h), 0);
        EXPECT_EQ(h->pushback, c.result == 0 ? -1 : 'u') << "clearerr keeps the pushed-back byte";
    }
    vlfs_fclose(h);
}

TEST_F(StreamTest, NullHandleIsAFailureValueEverywhere) {
    char c;
    // Each call on a null handle returns its failure value and leaves the files unchanged. feof
    // and ferror return 0.
    EXPECT_EQ(vlfs_fclose(nullptr), -1);
    EXPECT_EQ(vlfs_fread(&c, 1, 1, nullptr), 0u);
    EXPECT_EQ(vlfs_fwrite("x", 1, 1, nullptr), 0u);
    EXPECT_EQ(vlfs_fseek(nullptr, 0, VLFS_SEEK_SET), -1);
    EXPECT_EQ(vlfs_ftell(nullptr), -1);
    EXPECT_EQ(vlfs_fflush(nullptr), -1) << "no flush-everything form";
    EXPECT_EQ(vlfs_feof(nullptr), 0);
    EXPECT_EQ(vlfs_ferror(nullptr), 0);
    vlfs_clearerr(nullptr);
    EXPECT_EQ(vlfs_getc(nullptr), -1);
    EXPECT_EQ(vlfs_ungetc('a', nullptr), -1);
    EXPECT_EQ(contents("f"), "hello");
}

TEST_F(StreamTest, HandlesOnOneFileShareItsBytes) {
    VLFSFile* reader = vlfs_fopen("f", "r");
    // "/f" normalises to "f", so both streams share one file's bytes, while each keeps its own
    // position.
    VLFSFile* writer = vlfs_fopen("/f", "r+");
    EXPECT_EQ(writeText(writer, "HE"), 2u);
    EXPECT_EQ(readAll(reader, 3), "HEl");
    EXPECT_EQ(vlfs_ftell(writer), 2) << "positions are per handle";
    VLFSFile* truncating = vlfs_fopen("f", "w");
    // The reader's position is past the now-empty file, so it reads nothing and sets end of file.
    EXPECT_EQ(readAll(reader), "") << "truncation is seen at once";
    EXPECT_EQ(vlfs_feof(reader), 1);
    EXPECT_EQ(vlfs_fclose(truncating), 0);
    // The writer is still at 2 in the truncated file, so "!" lands after two zero bytes.
    EXPECT_EQ(writeText(writer, "!"), 1u);
    EXPECT_EQ(contents("f"), std::string("\0\0!", 3));
    EXPECT_EQ(vlfs_fclose(writer), 0);
    EXPECT_EQ(vlfs_fseek(reader, 0, VLFS_SEEK_SET), 0);
    EXPECT_EQ(readAll(reader).size(), 3u) << "closing one handle leaves the others";
    EXPECT_EQ(vlfs_fclose(reader), 0);
}

TEST_F(StreamTest, FlushRebuildsOncePerWrittenStream) {
    const uint8_t* image = vlfs_image_data();
    // "new" is created by this open but stays out of the image until a flush or close commits it.
    VLFSFile* h = vlfs_fopen("new", "w");
    EXPECT_EQ(writeText(h, "ab"), 2u);
    EXPECT_EQ(writeText(h, "cd"), 2u);
    EXPECT_EQ(vlfs_image_data(), image) << "writes never rebuild";
    // Writes mark both the stream and the state, and a flush clears both.
    EXPECT_TRUE(h->modified && gState->dirty);
    EXPECT_EQ(vlfs_fflush(h), 0);
    EXPECT_NE(vlfs_image_data(), image);
    EXPECT_FALSE(h->modified || gState->dirty);
    image = vlfs_image_data();
    EXPECT_EQ(vlfs_fflush(h), 0);
    EXPECT_EQ(vlfs_image_data(), image) << "nothing written since the last flush";
    VLFSFile* reader = vlfs_fopen("new", "r");
    EXPECT_EQ(readAll(reader), "abcd");
    EXPECT_EQ(vlfs_fclose(reader), 0);
    // Opening and closing a stream that only read leaves the image as it was.
    EXPECT_EQ(vlfs_image_data(), image) << "a reading stream never rebuilds";
    EXPECT_EQ(writeText(h, "e"), 1u);
    EXPECT_EQ(vlfs_fclose(h), 0);
    EXPECT_NE(vlfs_image_data(), image);
    const Bytes copy(vlfs_image_data(), vlfs_image_data() + vlfs_image_size());
    // Remounting the exposed copy shows that the close packed "e" into the image, next to the
    // untouched "f".
    ASSERT_TRUE(vlfs_mount_image(copy.data(), copy.size()));
    EXPECT_EQ(contents("new"), "abcde");
    EXPECT_EQ(contents("f"), "hello");
}

TEST_F(StreamTest, FailedFlushKeepsTheWritesForALaterOne) {
    const std::string longKey(240, 'k');
    // The refused write still leaves a 240-character key in the map, and that key makes every
    // repack fail from here on.
    ASSERT_FALSE(vlfs_write_entire_file(longKey.c_str(), "x", 1));
    const Bytes before(vlfs_image_data(), vlfs_image_data() + vlfs_image_size());
    VLFSFile* h = vlfs_fopen("f", "r+");
    EXPECT_EQ(writeText(h, "J"), 1u);
    // The flush fails and sets the error flag. The stream and the state stay marked, so a later
    // flush can retry.
    EXPECT_EQ(vlfs_fflush(h), -1);
    EXPECT_EQ(vlfs_ferror(h), 1);
    EXPECT_TRUE(h->modified && gState->dirty);
    EXPECT_EQ(Bytes(vlfs_image_data(), vlfs_image_data() + vlfs_image_size()), before);
    EXPECT_EQ(vlfs_fclose(vlfs_fopen("g", "w")), 0) << "an unwritten stream does not try";
    VLFSFile* second = vlfs_fopen("f", "r+");
    EXPECT_EQ(writeText(second, "j"), 1u);
    // The close fails because of the repack, but the handle is released even so.
    EXPECT_EQ(vlfs_fclose(second), -1) << "released all the same";
    // Renaming the long key to one that packs lets the retried flush below succeed.
    ASSERT_EQ(vlfs_rename(longKey.c_str(), "short"), 0);
    EXPECT_EQ(vlfs_fflush(h), 0);
    EXPECT_FALSE(h->modified);
    EXPECT_EQ(vlfs_fclose(h), 0);
}

TEST_F(StreamTest, FreopenClosesThenOpens) {
    VLFSFile* h = vlfs_freopen("f", "r", nullptr);
    ASSERT_NE(h, nullptr);
    VLFSFile* w = vlfs_fopen("g", "w");
    EXPECT_EQ(writeText(w, "gg"), 2u);
    const uint8_t* image = vlfs_image_data();
    // Reopening a missing path for reading fails and returns null. The old stream was closed
    // first, and its unflushed "gg" was committed, which changed the image.
    w = vlfs_freopen("missing", "r", w);
    EXPECT_EQ(w, nullptr) << "the old stream is gone even so";
    EXPECT_NE(vlfs_image_data(), image) << "closing flushed its writes";
    // Reusing a read-only stream for another file gives a stream positioned at its start.
    h = vlfs_freopen("digits", "r", h);
    EXPECT_EQ(readAll(h, 3), "012");
    EXPECT_EQ(vlfs_fclose(h), 0);
}

// Every way a stream's file can leave its map. A stream on the virtual file
// "v" can only read; the others open "f" with "r+".
struct Departure {
    const char* how;
    bool onVirtual;
    // Set when the act replaces or drops the whole state, so the bystander on "digits" is detached
    // too.
    bool wholeState;  // every stream goes, not only those on the file
    std::function<void()> act;
};

// Departures from the file map: remove, rename, remount and unmount. Departures from the virtual
// map: clear, promote by a writing open, replace by a whole-file write, and unmount.
const Departure kDepartures[] = {
    {"removed", false, false, [] { EXPECT_EQ(vlfs_remove("f"), 0); }},
    {"renamed away", false, false, [] { EXPECT_EQ(vlfs_rename("f", "g"), 0); }},
    {"remounted", false, true,
     [] {
         const Bytes image = buildImage({hostFile("f", bytesOf("other"))});
         EXPECT_TRUE(vlfs_mount_image(image.data(), image.size()));
     }},
    {"unmounted", false, true, [] { vlfs_unmount(); }},
    {"virtual cleared", true, false, [] { vlfs_clear_virtual_files(); }},
    {"virtual promoted", true, false, [] { EXPECT_EQ(vlfs_fclose(vlfs_fopen("v", "r+")), 0); }},
    {"virtual replaced", true, false, [] { EXPECT_TRUE(vlfs_write_entire_file("v", "new", 3)); }},
    {"virtual dropped by unmount", true, true, [] { vlfs_unmount(); }},
};

TEST_F(StreamTest, StreamsWhoseFileLeftAreDetached) {
    for (const Departure& d : kDepartures) {
        for (const bool written : {false, true}) {
            // Streams on "v" are opened read-only, so no written case exists for them.
            if (written && d.onVirtual) continue;
            SetUp();
            SCOPED_TRACE(std::string(d.how) + (written ? ", written" : ", read"));
            ASSERT_TRUE(vlfs_register_virtual_file("v", "virt", 4));
            VLFSFile* h = vlfs_fopen(d.onVirtual ? "v" : "f", d.onVirtual ? "r" : "r+");
            VLFSFile* bystander = vlfs_fopen("digits", "r");
            char buf[4];
            ASSERT_EQ(vlfs_fread(buf, 1, 2, h), 2u);
            if (written) {
                ASSERT_EQ(writeText(h, "L"), 1u);
            }
            d.act();
            // Each departure leaves the stream's file pointer null.
            EXPECT_EQ(h->file, nullptr);
            const uint8_t* image = vlfs_image_data();
            EXPECT_EQ(vlfs_fread(buf, 1, 1, h), 0u);
            EXPECT_EQ(vlfs_getc(h), -1);
            EXPECT_EQ(vlfs_fwrite("x", 1, 1, h), 0u);
            EXPECT_EQ(vlfs_fseek(h, 0, VLFS_SEEK_SET), -1);
            // The stream read 2 bytes, then wrote one more in the written case, and a detached
            // stream keeps that position.
            EXPECT_EQ(vlfs_ftell(h), written ? 3 : 2);
            // A detached stream's flush fails only when it holds unflushed writes, and then it
            // sets the error flag. Either way the image stays.
            EXPECT_EQ(vlfs_fflush(h), written ? -1 : 0);
            EXPECT_EQ(vlfs_ferror(h), written ? 1 : 0);
            EXPECT_EQ(vlfs_image_data(), image) << "a detached stream never rebuilds";
            // Close reports the same outcome as the flush would, and the handle is released either
            // way.
            EXPECT_EQ(vlfs_fclose(h), written ? -1 : 0);
            if (d.wholeState) {
                EXPECT_EQ(bystander->file, nullptr);
            } else {
                EXPECT_NE(bystander->file, nullptr) << "streams on other files stay";
                // The bystander still reads from the start of "digits", untouched by a departure
                // that touched only another file.
                EXPECT_EQ(readAll(bystander, 2), "01");
            }
            vlfs_fclose(bystander);
        }
    }
}

}  // namespace
