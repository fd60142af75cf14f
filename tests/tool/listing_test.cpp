// vlfs ls, cat, check and info: what an image holds, read by the loader.
#include <algorithm>

#include "tool_runner.h"

namespace {

// Fixture whose threeFiles writes a known image and returns its path, so tests can pass it to
// commands or read its bytes.
class Listing : public ToolTest {
protected:
    // In directory order: baremetal/kernel (5000 bytes, clusters 2-3),
    // a.txt (empty), docs/x (10 bytes, cluster 4, flags 1); 14336 bytes.
    std::string threeFiles(const std::string& rel = "three.img") {
        // The files are given here in another order than the directory order stated above, and the
        // tests expect that directory order. The 5000-byte kernel needs two 4096-byte clusters (2
        // and 3), docs/x fits in cluster 4, and the empty a.txt has first cluster 0. That makes
        // 2048 bytes of metadata plus 3 × 4096 = 14336.
        return image(rel, {hostFile("docs/x", patternBytes(10), 1), hostFile("a.txt", {}),
                           hostFile("baremetal/kernel", patternBytes(5000))});
    }
};

// ls -l right-aligns sizes to the widest one (5000), shows flags as eight hex digits, then the
// first cluster and the path. An image with no files gives an empty JSON array on one line.
TEST_F(Listing, LsInDirectoryOrderShortLongAndJson) {
    threeFiles();
    EXPECT_EQ(vlfs({"ls", "three.img"}).out, "baremetal/kernel\na.txt\ndocs/x\n");
    EXPECT_EQ(vlfs({"ls", "-l", "three.img"}).out,
              "5000  0x00000000  2  baremetal/kernel\n"
              "   0  0x00000000  0  a.txt\n"
              "  10  0x00000001  4  docs/x\n");
    EXPECT_EQ(vlfs({"ls", "--json", "three.img"}).out,
              "{\"image\": \"three.img\", \"files\": [\n"
              "  {\"path\": \"baremetal/kernel\", \"size\": 5000, \"flags\": 0, \"first_cluster\": 2},\n"
              "  {\"path\": \"a.txt\", \"size\": 0, \"flags\": 0, \"first_cluster\": 0},\n"
              "  {\"path\": \"docs/x\", \"size\": 10, \"flags\": 1, \"first_cluster\": 4}\n"
              "]}\n");
    image("empty.img", {});
    EXPECT_EQ(vlfs({"ls", "--json", "empty.img"}).out, "{\"image\": \"empty.img\", \"files\": []}\n");
}

TEST_F(Listing, LsShowsOnlyTheFilesAMountServes) {
    RawImage raw(512, 8, 1, 1, 2, 2, 4, 1, 3, 4 * 512 + 4096);
    raw.setEntry(0, "a//b", 2, 3);
    raw.setEntry(1, "..", 0, 99);  // names nothing
    raw.setEntry(2, "a/b", 0, 0);  // replaces entry 0
    raw.setLink(2, 0xFFFFFFFF);
    put("odd.img", raw.bytes);
    // A single line showing size 0 and cluster 0 proves that entry 2 is the one served and that
    // entries 0 and 1 are not listed.
    EXPECT_EQ(vlfs({"ls", "-l", "odd.img"}).out, "0  0x00000000  0  a/b\n");
}

// Valid UTF-8 and escaped quotes and tabs pass into "path" intact. The name that is not valid
// UTF-8 gets a replacement character in "path" and its raw bytes in "path_hex", a field the other
// names lack.
TEST_F(Listing, LsJsonKeepsOddNamesIntact) {
    image("names.img", {hostFile("q\"uote", {}), hostFile("tab\there", {}), hostFile("caf\xC3\xA9", {}),
                        hostFile("bad\xFF", {})});
    EXPECT_EQ(vlfs({"ls", "--json", "names.img"}).out,
              "{\"image\": \"names.img\", \"files\": [\n"
              "  {\"path\": \"bad\xEF\xBF\xBD\", \"path_hex\": \"626164ff\", \"size\": 0, \"flags\": 0, "
              "\"first_cluster\": 0},\n"
              "  {\"path\": \"caf\xC3\xA9\", \"size\": 0, \"flags\": 0, \"first_cluster\": 0},\n"
              "  {\"path\": \"q\\\"uote\", \"size\": 0, \"flags\": 0, \"first_cluster\": 0},\n"
              "  {\"path\": \"tab\\u0009here\", \"size\": 0, \"flags\": 0, \"first_cluster\": 0}\n"
              "]}\n");
}

TEST_F(Listing, CatWritesTheBytesUnchanged) {
    // The explicit length 8 keeps the embedded NUL and the bytes after it in the string.
    const Bytes binary = bytesOf(std::string("a\0b\r\nc\x80\xFF", 8));
    image("bin.img", {hostFile("dir/file.bin", binary)});
    // A leading slash, a doubled slash, a backslash separator and ./x/.. all resolve to
    // dir/file.bin.
    for (const char* path : {"dir/file.bin", "/dir//file.bin", "dir\\file.bin", "./x/../dir/file.bin"}) {
        SCOPED_TRACE(path);
        const ToolRun run = vlfs({"cat", "bin.img", path});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, std::string(binary.begin(), binary.end()));
        EXPECT_EQ(run.err, "");
    }
    const ToolRun missing = vlfs({"cat", "bin.img", "dir/other"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "vlfs: bin.img: dir/other: no such file in the image\n");
}

// The mount bound of --max-mount-bytes: a command that mounts refuses an image
// over it and says so; listing and checking copy no file and are not bound.
TEST_F(Listing, MaxMountBytesBoundsCommandsThatMount) {
    const std::string img = threeFiles();  // 14336 bytes, every file one run
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--max-mount-bytes", "14336", "cat", img, "docs/x"}, 0},
        {{"cat", img, "docs/x", "--max-mount-bytes", "14335"}, 1},
        {{"--max-mount-bytes", "1", "ls", img}, 0},
        {{"--max-mount-bytes", "1", "check", img}, 0},
        {{"--max-mount-bytes", "1", "rm", img, "a.txt"}, 1},
    };
    for (const auto& c : cases) {
        const ToolRun run = vlfs(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status != 0) {
            EXPECT_EQ(run.err,
                      "vlfs: " + img +
                          ": mounting it needs more memory than --max-mount-bytes allows or the host has\n");
        }
    }
    EXPECT_EQ(vlfs({"ls", img}).out, "baremetal/kernel\na.txt\ndocs/x\n") << "the refused rm changed nothing";
}

TEST_F(Listing, CheckSaysOkOrWhyNot) {
    threeFiles();
    const ToolRun ok = vlfs({"check", "three.img"});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "three.img: ok, 3 files, 14336 bytes\n");
    // -q suppresses the ok line.
    EXPECT_EQ(vlfs({"check", "-q", "three.img"}).out, "");

    Bytes broken = contents(threeFiles());
    // docs/x is entry 2, and this word is set to 10000 while its chain stays a single cluster.
    setWord(&broken, 1536 + 244, 10000);  // docs/x claims 10000 bytes
    put("broken.img", broken);
    const ToolRun bad = vlfs({"check", "broken.img"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    // One 4096-byte cluster covers only 4096 of the claimed 10000 bytes. The failure goes to
    // stderr with status 1 and nothing on stdout.
    EXPECT_EQ(bad.err,
              "vlfs: broken.img: invalid image: entry 2 (docs/x): chain ends at cluster 4 after 4096 of "
              "10000 bytes\n");
}

TEST_F(Listing, InfoShowsTheSuperblockAndRegions) {
    Bytes bytes = contents(threeFiles());
    // 100 bytes past the 14336 the layout uses, reported below as a separate trailing region.
    bytes.resize(bytes.size() + 100);
    put("trailing.img", bytes);
    const ToolRun run = vlfs({"info", "trailing.img"});
    EXPECT_EQ(run.status, 0);
    // Each region follows from the fields. Table block 1 spans bytes 512–1023, directory blocks
    // 2–3 span 1024–2047, and data from block 4 starts at 2048. Three 4096-byte clusters make
    // 12288 bytes, ending at 14335.
    EXPECT_EQ(run.out,
              "image               trailing.img, 14436 bytes\n"
              "magic               VLFS32\n"
              "version             1\n"
              "block size          512 bytes\n"
              "blocks per cluster  8 (clusters of 4096 bytes)\n"
              "allocation table    1 block from block 1\n"
              "directory           2 blocks from block 2\n"
              "data start          block 4\n"
              "cluster count       3\n"
              "file count          3\n"
              "\n"
              "superblock          bytes 0-67 (68 bytes)\n"
              "allocation table    bytes 512-1023 (512 bytes)\n"
              "directory           bytes 1024-2047 (1024 bytes)\n"
              "data                bytes 2048-14335 (12288 bytes)\n"
              "trailing bytes      bytes 14336-14435 (100 bytes)\n");
}

TEST_F(Listing, InfoOfARejectedImageShowsTheFieldsAndTheReason) {
    Bytes bytes = contents(threeFiles());
    // The fields are still printed on stdout, while the reason goes to stderr. Block 100 × 512 =
    // 51200, past the 14336-byte image.
    setWord(&bytes, 36, 100);  // data start beyond the image
    put("far.img", bytes);
    const ToolRun run = vlfs({"info", "far.img"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("data start          block 100\n"), std::string::npos);
    EXPECT_EQ(run.err,
              "vlfs: far.img: invalid image: data area (block 100) starts at byte 51200, beyond the image's "
              "14336 bytes\n");

    // A hundred 'x' bytes fail the magic check, so there are no fields to print.
    put("text.img", bytesOf(std::string(100, 'x')));
    const ToolRun text = vlfs({"info", "text.img"});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out, "");  // not an image: no fields to show
    EXPECT_EQ(text.err, "vlfs: text.img: invalid image: bad magic at byte 0 (not a VLFS32 image)\n");
}

// Names from an image never reach the terminal raw: control bytes, C1
// controls and invalid UTF-8 are escaped in ls, ls -l and extract's
// messages; --json keeps its own escaping. (A backslash cannot reach a
// served name: paths are normalised.)
TEST_F(Listing, HumanOutputEscapesNames) {
    image("odd.img", {hostFile("red\x1b[31m", {}), hostFile("two\nlines", {}),
                      hostFile("csi\xC2\x9b"
                               "x",
                               {}),
                      hostFile("bad\xFF", {}), hostFile("caf\xC3\xA9", {})});
    // Control and C1 bytes and the invalid byte appear as lowercase \xNN per byte; the valid
    // printable UTF-8 name passes unchanged.
    const std::string escaped[] = {"red\\x1b[31m", "two\\x0alines", "csi\\xc2\\x9bx", "bad\\xff",
                                   "caf\xC3\xA9"};
    const ToolRun plain = vlfs({"ls", "odd.img"});
    const ToolRun long_ = vlfs({"ls", "-l", "odd.img"});
    const ToolRun json = vlfs({"ls", "--json", "odd.img"});
    EXPECT_EQ(plain.status, 0);
    for (const std::string& name : escaped) {
        EXPECT_NE(plain.out.find(name + "\n"), std::string::npos) << name;
        EXPECT_NE(long_.out.find("  " + name + "\n"), std::string::npos) << name;
    }
    // Five names give five lines, so the embedded newline did not split one.
    EXPECT_EQ(std::count(plain.out.begin(), plain.out.end(), '\n'), 5);
    EXPECT_EQ(plain.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(long_.out.find('\x1b'), std::string::npos);
    EXPECT_NE(json.out.find("\"red\\u001b[31m\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"two\\u000alines\""), std::string::npos) << json.out;

    // The raw name with a real newline already exists, so extract fails on it and its message
    // shows the name escaped.
    put("out/two\nlines", bytesOf("taken"));
    const ToolRun extract = vlfs({"extract", "odd.img", "out"});
    EXPECT_EQ(extract.status, 1);
    EXPECT_EQ(extract.err, "vlfs: out/two\\x0alines: already exists (use --force to replace it)\n");
}

}  // namespace
