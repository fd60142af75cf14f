// Allocation failures in the mounted file system: every allocation of mount,
// of each call that repacks, of vlfs_fopen, vlfs_fwrite and virtual-file
// registration is made to fail in turn. The failure must reach the caller
// (as std::bad_alloc, or as a rejected image when the loader cannot hold a
// file's bytes), leave a coherent state (unchanged where nothing may change;
// the image still the last one packed, and mounting), and leak nothing.
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "alloc_injection.h"
#include "image/loader.h"
#include "image/path.h"
#include "mounted/handle.h"
#include "test_images.h"
#include "vlfs.h"

namespace {

using alloc_injection::failEachAllocation;
using FileTable = std::map<std::string, std::pair<Bytes, uint32_t>>;

// Copies of files as plain values in path order, to compare states.
FileTable tableOf(const FileCopies& files) {
    FileTable table;
    for (const auto& entry : files) table[entry.first] = {entry.second.data, entry.second.flags};
    return table;
}

FileTable tableOf(const FileMap& files) { return tableOf(copiesOf(files)); }

// The files a mount of `image` serves; a rejected image fails the test.
FileTable imageFiles(const Bytes& image) { return tableOf(filesOfImage(image)); }

struct State {
    bool mounted = false;
    bool dirty = false;
    Bytes image;
    FileTable files;
    FileTable virtualFiles;
    bool sameFiles(const State& o) const { return files == o.files && virtualFiles == o.virtualFiles; }
    bool operator==(const State& o) const {
        return mounted == o.mounted && dirty == o.dirty && image == o.image && sameFiles(o);
    }
};

// Call before and after an operation to compare what it changed.
State stateNow() {
    if (gState == nullptr) return {};
    return {true, gState->dirty, Bytes(gState->imageData, gState->imageData + gState->imageSize),
            tableOf(gState->files), tableOf(gState->virtualFiles)};
}

// The image every case starts from.
const Bytes& baseImage() {
    static const Bytes image =
        buildImage({hostFile("a", patternBytes(5000)), hostFile("dir/b", bytesOf("bee")),
                    hostFile("baremetal/boot", {1, 2, 3}), hostFile("empty", {}, 9)});
    return image;
}

// Handles a case keeps open across its operation; closed by the teardown.
VLFSFile* gHandle = nullptr;
VLFSFile* gReader = nullptr;

// The starting state of every case: the base image with a virtual file "v"
// and a stream reading "dir/b".
void mountBase() {
    ASSERT_TRUE(vlfs_mount_image(baseImage().data(), baseImage().size()));
    ASSERT_TRUE(vlfs_register_virtual_file("v", "virtual", 7));
    gReader = vlfs_fopen("dir/b", "r");
    ASSERT_NE(gReader, nullptr);
}

// The teardown of every case: no stream and nothing mounted is left.
void closeAndUnmount() {
    for (VLFSFile** h : {&gHandle, &gReader}) {
        if (*h != nullptr) vlfs_fclose(*h);
        *h = nullptr;
    }
    vlfs_unmount();
}

// One operation under test with the state it starts from.
struct Case {
    const char* name;
    std::function<void()> prepare;  // after mountBase, before the failing call
    std::function<void()> operation;
};

// Runs `c` once without failures and returns the state it leaves.
State stateAfterSuccess(const Case& c) {
    mountBase();
    c.prepare();
    c.operation();
    const State after = stateNow();
    closeAndUnmount();
    return after;
}

// Prints the count of failures injected for one operation.
void report(const std::string& name, uint64_t injected) {
    std::printf("[ alloc    ] %s: %llu allocation failures injected\n", name.c_str(),
                (unsigned long long)injected);
}

class AllocFailure : public ::testing::Test {
protected:
    void SetUp() override { baseImage(); }
    void TearDown() override {
        closeAndUnmount();
        EXPECT_TRUE(alloc_injection::noLeaks()) << "LeakSanitizer found leaks";
    }
};

}  // namespace

// Mounting is all or nothing: any failed allocation rejects the image, and
// the mounted image, its files, its virtual files and its open streams stay.
TEST_F(AllocFailure, MountKeepsTheEarlierStateOnEveryFailure) {
    const Bytes other = buildImage(
        {hostFile("x", patternBytes(10)), hostFile("y", patternBytes(4097, 5)), hostFile("z", {})});
    const FileTable otherFiles = imageFiles(other);
    State before;
    bool mounted = false;
    const uint64_t injected = failEachAllocation(
        [&] {
            mountBase();
            before = stateNow();
        },
        [&] { mounted = vlfs_mount_image(other.data(), other.size()); },
        [&](bool failed, bool threw) {
            EXPECT_FALSE(threw) << "no exception leaves a call of the flat interface";
            if (!failed) {
                EXPECT_TRUE(mounted);
                EXPECT_EQ(tableOf(gState->files), otherFiles);
                EXPECT_TRUE(gState->virtualFiles.empty());
                return;
            }
            EXPECT_FALSE(mounted);
            EXPECT_TRUE(stateNow() == before);
            EXPECT_EQ(vlfs_getc(gReader), 'b') << "the stream on the old image still reads";
        },
        [&] {
            closeAndUnmount();
            before = State();
        });
    EXPECT_GE(injected, 1u) << "a mount allocates at least its copy of the image";
    report("vlfs_mount_image", injected);
}

// A crafted image cannot make the loader allocate what it declares before
// every entry has been checked: an image whose last chain is broken costs
// neither a copy of the image nor the bytes of the files before it that are
// served in place.
TEST_F(AllocFailure, RejectedImageAllocatesNothingItsSizesAsk) {
    const size_t big = size_t(1) << 20;
    Bytes image = buildImage({hostFile("a", patternBytes(big)), hostFile("b", patternBytes(10))});
    const uint64_t directory = uint64_t(word(image, 28)) * 512;
    setWord(&image, directory + 256 + 240, 1);  // entry 1 ("b"): its first cluster below the data
    alloc_injection::injector().largest = 0;
    EXPECT_FALSE(vlfs_mount_image(image.data(), image.size()));
    EXPECT_LT(alloc_injection::injector().largest, big / 4);
}

// Every caller of the repack: after a failure the call reports it (no
// exception leaves it), and the change is either not made at all, or made in
// memory with `dirty` set while the image stays the last one packed (and
// still mounts). The next successful repack catches up.
TEST_F(AllocFailure, RepackCallersKeepTheLastPackedImage) {
    const auto writeThroughHandle = [] {
        gHandle = vlfs_fopen("a", "r+");
        ASSERT_NE(gHandle, nullptr);
        ASSERT_EQ(vlfs_fwrite("XY", 1, 2, gHandle), 2u);
    };
    const auto nothing = [] {};
    const Bytes big = patternBytes(6000, 4);
    // Each operation records whether it reported success.
    bool ok = false;
    const Case cases[] = {
        {"vlfs_fflush", writeThroughHandle, [&] { ok = vlfs_fflush(gHandle) == 0; }},
        {"vlfs_fclose", writeThroughHandle,
         [&] {
             VLFSFile* h = gHandle;
             gHandle = nullptr;
             ok = vlfs_fclose(h) == 0;
         }},
        {"vlfs_write_entire_file over a virtual file", nothing,
         [&] { ok = vlfs_write_entire_file("v", big.data(), big.size()); }},
        {"vlfs_write_entire_file of a new file", nothing,
         [&] { ok = vlfs_write_entire_file("/new//file", big.data(), big.size()); }},
        {"vlfs_remove", nothing, [&] { ok = vlfs_remove("dir/b") == 0; }},
        {"vlfs_rename to a new path", nothing, [&] { ok = vlfs_rename("dir/b", "c/d") == 0; }},
        {"vlfs_rename over a file", nothing, [&] { ok = vlfs_rename("dir/b", "a") == 0; }},
        // A repack before the one that fails leaves the storage of the image
        // it replaced to build into: once large enough, once too small.
        {"vlfs_remove after an earlier repack", [] { ASSERT_TRUE(vlfs_write_entire_file("first", "1", 1)); },
         [&] { ok = vlfs_remove("first") == 0; }},
        {"vlfs_write_entire_file after an earlier repack",
         [] { ASSERT_TRUE(vlfs_write_entire_file("first", "1", 1)); },
         [&] { ok = vlfs_write_entire_file("dir/b", big.data(), big.size()); }},
        // Files written since the mount have bytes of their own until the
        // repack makes them views again; a failed one leaves them so.
        {"vlfs_fflush of a file written in place", writeThroughHandle,
         [&] {
             ASSERT_EQ(vlfs_fseek(gHandle, 0, VLFS_SEEK_SET), 0);
             ASSERT_EQ(vlfs_fwrite("Z", 1, 1, gHandle), 1u);
             ok = vlfs_fflush(gHandle) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const State after = stateAfterSuccess(c);
        State before;
        const uint64_t injected = failEachAllocation(
            [&] {
                mountBase();
                c.prepare();
                before = stateNow();
            },
            c.operation,
            [&](bool failed, bool threw) {
                EXPECT_FALSE(threw) << "no exception leaves a call of the flat interface";
                const State now = stateNow();
                if (!failed) {
                    EXPECT_TRUE(ok);
                    EXPECT_TRUE(now == after);
                    return;
                }
                EXPECT_FALSE(ok) << "the failure is reported";
                EXPECT_EQ(now.image, before.image) << "the image is the last one packed";
                EXPECT_EQ(imageFiles(now.image), imageFiles(before.image));
                if (now.sameFiles(before)) {
                    EXPECT_EQ(now.dirty, before.dirty);
                } else {
                    EXPECT_TRUE(now.sameFiles(after)) << "the change is made whole or not at all";
                    EXPECT_TRUE(now.dirty);
                }
                if (gHandle != nullptr) {
                    EXPECT_TRUE(gHandle->modified) << "a later flush still commits";
                    EXPECT_EQ(vlfs_ferror(gHandle), 1) << "the failed flush set the error indicator";
                }
                ASSERT_TRUE(vlfs_write_entire_file("later", "l", 1));
                FileTable expected = tableOf(gState->files);
                EXPECT_EQ(imageFiles(stateNow().image), expected);
            },
            [&] {
                closeAndUnmount();
                before = State();
            });
        EXPECT_GE(injected, 1u) << "the repack allocates at least its list of files";
        report(c.name, injected);
    }
}

// vlfs_fopen: a failure gives a null handle. The changes an open makes
// before its handle exists (creating or promoting a file) may stay after a
// failure, as they would after a successful open; nothing else changes and
// no handle is left over.
TEST_F(AllocFailure, OpenLeavesTheStateBeforeOrAsAnOpenWould) {
    const std::pair<const char*, const char*> opens[] = {{"a", "r"},  {"a", "w"}, {"/new/file", "w+"},
                                                         {"v", "r+"}, {"v", "r"}, {"dir//b", "a"}};
    for (const auto& open : opens) {
        SCOPED_TRACE(std::string(open.first) + " " + open.second);
        const Case c{"vlfs_fopen", [] {}, [&] { gHandle = vlfs_fopen(open.first, open.second); }};
        const State after = stateAfterSuccess(c);
        State before;
        const uint64_t injected = failEachAllocation(
            [&] {
                mountBase();
                before = stateNow();
            },
            c.operation,
            [&](bool failed, bool threw) {
                const State now = stateNow();
                EXPECT_EQ(now.image, before.image);
                EXPECT_EQ(now.dirty, before.dirty);
                EXPECT_FALSE(threw) << "no exception leaves a call of the flat interface";
                if (!failed) {
                    EXPECT_NE(gHandle, nullptr);
                    EXPECT_TRUE(now.sameFiles(after));
                    return;
                }
                EXPECT_EQ(gHandle, nullptr);
                EXPECT_TRUE(now.sameFiles(before) || now.sameFiles(after));
            },
            [&] {
                closeAndUnmount();
                before = State();
            });
        report(std::string("vlfs_fopen ") + open.first + " " + open.second, injected);
    }
}

// vlfs_fwrite: a write that cannot grow its file (or copy a file served from
// the image before its first change) returns 0 and sets the error
// indicator, and changes neither the file nor the position.
TEST_F(AllocFailure, WriteThatCannotGrowChangesNothing) {
    const std::pair<const char*, int64_t> writes[] = {{"a", 4990}, {"empty", 0}, {"fresh", 100}};
    const Bytes data = patternBytes(300, 8);
    for (const auto& w : writes) {
        SCOPED_TRACE(w.first);
        State before;
        uint64_t written = 0;
        const uint64_t injected = failEachAllocation(
            [&] {
                mountBase();
                gHandle = vlfs_fopen(w.first, "r+");
                ASSERT_EQ(vlfs_fseek(gHandle, w.second, VLFS_SEEK_SET), 0);
                before = stateNow();
            },
            [&] { written = vlfs_fwrite(data.data(), 3, 100, gHandle); },
            [&](bool failed, bool threw) {
                EXPECT_FALSE(threw) << "no exception leaves a call of the flat interface";
                if (!failed) {
                    EXPECT_EQ(written, 100u);
                    EXPECT_EQ(gHandle->file->size(), size_t(w.second) + data.size());
                    return;
                }
                EXPECT_EQ(written, 0u);
                EXPECT_EQ(vlfs_ferror(gHandle), 1);
                EXPECT_TRUE(stateNow() == before);
                EXPECT_EQ(vlfs_ftell(gHandle), w.second);
                EXPECT_FALSE(gHandle->modified);
            },
            [&] {
                closeAndUnmount();
                before = State();
            });
        EXPECT_GE(injected, 1u) << "a growing write allocates";
        report(std::string("vlfs_fwrite on ") + w.first, injected);
    }
}

// vlfs_register_virtual_file: all or nothing.
TEST_F(AllocFailure, RegistrationIsAllOrNothing) {
    const Bytes data = patternBytes(3000, 6);
    for (const char* path : {"v", "/new/virtual/file"}) {
        SCOPED_TRACE(path);
        State before;
        bool registered = false;
        const uint64_t injected = failEachAllocation(
            [&] {
                mountBase();
                before = stateNow();
            },
            [&] { registered = vlfs_register_virtual_file(path, data.data(), data.size()); },
            [&](bool failed, bool threw) {
                EXPECT_FALSE(threw) << "no exception leaves a call of the flat interface";
                if (!failed) {
                    EXPECT_TRUE(registered);
                    EXPECT_EQ(tableOf(gState->virtualFiles).at(vlfs_image::normalizePath(path)).first, data);
                    return;
                }
                EXPECT_FALSE(registered);
                EXPECT_TRUE(stateNow() == before);
            },
            [&] {
                closeAndUnmount();
                before = State();
            });
        report(std::string("vlfs_register_virtual_file ") + path, injected);
    }
}

// Opening a file, reading it and closing it allocates nothing once the
// library has seen a path as long and released a handle: the key is
// normalised into storage kept from open to open, and handles are pooled.
TEST_F(AllocFailure, OpeningAnExistingFileAllocatesNothing) {
    mountBase();
    const char* const kLong = "levels/world1/a-file-with-a-long-name.bin";
    ASSERT_TRUE(vlfs_write_entire_file(kLong, "0123456789", 10));
    // The first open takes the handle that the pool keeps for the others.
    VLFSFile* warm = vlfs_fopen("/levels//world1/./a-file-with-a-long-name.bin", "r");
    vlfs_fclose(warm);
    alloc_injection::Injector& in = alloc_injection::injector();
    in.seen = 0;
    in.failAt = UINT64_MAX;  // counts without failing
    in.armed = true;
    char buffer[16];
    uint64_t read = 0;
    for (const char* path : {kLong, "/levels//world1/./a-file-with-a-long-name.bin", "dir/b", "a"}) {
        for (int i = 0; i < 10; ++i) {
            VLFSFile* h = vlfs_fopen(path, "r");
            read += vlfs_fread(buffer, 1, sizeof buffer, h);
            vlfs_fclose(h);
        }
    }
    in.armed = false;
    EXPECT_EQ(in.seen, 0u) << "allocations made by 40 opens";
    EXPECT_EQ(read, 10u * (10 + 10 + 3 + 16));
}
