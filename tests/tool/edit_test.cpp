// vlfs put, rm and mv: an image file changed in place, exactly as a program
// using the library would have saved it.
#include <functional>

#include "tool_runner.h"
#include "vlfs.h"

namespace {

// Fixture whose SetUp writes game.img from a fixed three-file image, and whose librarySaves
// computes the expected bytes by applying the same change with the library to a copy of those
// original bytes.
class Edit : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        // save/slot1.bin carries flags 1 and 5000 bytes of data, so the put case over it shows
        // that a replaced file keeps its flags.
        original_ =
            buildImage({hostFile("baremetal/boot.cfg", bytesOf("boot")), hostFile("docs/x", bytesOf("x")),
                        hostFile("save/slot1.bin", patternBytes(5000), 1)});
        // Each case below writes game.img again before running, because every command edits the
        // file in place.
        put("game.img", original_);
        put("new.bin", bytesOf("new save"));
    }

    // The image a program gets from the original by `change`.
    Bytes librarySaves(const std::function<bool()>& change) {
        // The library mounts the in-memory original, not game.img, so the expected image does not
        // depend on anything the tool wrote.
        EXPECT_TRUE(vlfs_mount_image(original_.data(), original_.size()));
        EXPECT_TRUE(change());
        // The bytes are copied while the image is still mounted, and only then is it unmounted.
        Bytes saved(vlfs_image_data(), vlfs_image_data() + vlfs_image_size());
        vlfs_unmount();
        return saved;
    }

    Bytes original_;
};

// Each command runs on a fresh game.img, and the file must match byte for byte the library's save
// of the same change: put matches vlfs_write_entire_file with the 8 bytes of "new save", and rm
// and mv match vlfs_remove and vlfs_rename returning 0. The first put's leading slash must come to
// the same path as the library call.
TEST_F(Edit, ChangesAreWhatTheLibraryWouldSave) {
    const struct {
        std::vector<std::string> args;
        std::function<bool()> change;
    } cases[] = {
        {{"put", "game.img", "new.bin", "/save/slot2.bin"},
         [] { return vlfs_write_entire_file("save/slot2.bin", "new save", 8); }},
        {{"put", "game.img", "new.bin", "save/slot1.bin"},  // keeps its flags
         [] { return vlfs_write_entire_file("save/slot1.bin", "new save", 8); }},
        {{"rm", "game.img", "docs/x"}, [] { return vlfs_remove("docs/x") == 0; }},
        {{"mv", "game.img", "save/slot1.bin", "save/slot0.bin"},
         [] { return vlfs_rename("save/slot1.bin", "save/slot0.bin") == 0; }},
        {{"mv", "game.img", "docs/x", "baremetal/boot.cfg"},  // replaces the target
         [] { return vlfs_rename("docs/x", "baremetal/boot.cfg") == 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        put("game.img", original_);
        const ToolRun run = vlfs(c.args);
        EXPECT_EQ(run.status, 0);
        // A successful edit prints nothing on either stream.
        EXPECT_EQ(run.out + run.err, "");
        EXPECT_EQ(contents(at("game.img")), librarySaves(c.change));
    }
}

// Every failing case must exit with 1, print exactly its message and leave game.img equal to
// original_. The last case has an empty message and must exit with 0 and change the image, which
// shows the byte comparison can see a change.
TEST_F(Edit, FailuresSayWhyAndLeaveTheImageAlone) {
    // 240 bytes is one more than the 239 the message allows.
    const std::string longPath(240, 'p');
    // The library's own check says which limit a path passes.
    const std::string tooLong =
        "vlfs: game.img: " + longPath + ": its image path is 240 bytes; an image path holds at most 239\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"put", "game.img", "missing.bin", "a"}, "vlfs: missing.bin: No such file or directory\n"},
        {{"put", "game.img", ".", "a"}, "vlfs: .: Is a directory\n"},
        {{"put", "game.img", "new.bin", "/"},
         "vlfs: game.img: /: names no file (an image path needs a name)\n"},
        {{"put", "game.img", "new.bin", "a/.."},
         "vlfs: game.img: a/..: names no file (an image path needs a name)\n"},
        {{"put", "game.img", "new.bin", longPath}, tooLong},
        {{"rm", "game.img", "docs/y"}, "vlfs: game.img: docs/y: no such file in the image\n"},
        {{"mv", "game.img", "docs/y", "docs/z"}, "vlfs: game.img: docs/y: no such file in the image\n"},
        {{"mv", "game.img", "docs/x", "."},
         "vlfs: game.img: .: names no file (an image path needs a name)\n"},
        {{"mv", "game.img", "docs/x", longPath}, tooLong},
        {{"put", "game.img", "new.bin", "x/../docs/x/"}, ""},  // a path that works, as a control
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        put("game.img", original_);
        const ToolRun run = vlfs(c.args);
        EXPECT_EQ(run.status, c.err.empty() ? 0 : 1);
        EXPECT_EQ(run.err, c.err);
        // The image is unchanged exactly when an error was expected.
        EXPECT_EQ(contents(at("game.img")) == original_, !c.err.empty());
    }
}

// Per the message, the allocation table at block 1 of 512-byte blocks ends at byte 1024, so the
// first 100 bytes cannot be mounted.
TEST_F(Edit, TheImageMustMountFirst) {
    put("short.img", Bytes(original_.begin(), original_.begin() + 100));
    const ToolRun run = vlfs({"rm", "short.img", "docs/x"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "vlfs: short.img: invalid image: allocation table (block 1, 1 blocks of 512 bytes) ends at "
              "byte 1024, beyond the image's 100 bytes\n");
    // The refused rm leaves the short file at its 100 bytes.
    EXPECT_EQ(contents(at("short.img")).size(), 100u);
}

}  // namespace
