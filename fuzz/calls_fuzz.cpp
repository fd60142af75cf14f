// Sequences of flat-interface calls on a few colliding paths and handles,
// detached and never-closed ones included, with the invariants of
// calls_checks.h after every call.
//
// Caps: a write that would end past 256 KiB, and whole-file writes and
// registrations of more than 8 KiB, are not made, so memory stays bounded.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "calls_checks.h"
#include "calls_input.h"
#include "calls_ops.h"
#include "image/path.h"
#include "vlfs.h"
#include "vlfs_host.hpp"

namespace {

constexpr uint64_t kFileCap = 256 * 1024;
constexpr size_t kParkedCap = 32;

// The image every input starts from: a few files, bootstrap and empty ones
// included, one of them with a flag word.
const Bytes& sampleImage() {
    static const Bytes image = [] {
        std::vector<vlfs::HostFile> files(4);
        files[0].path = "a";
        files[0].data = {'a', 'l', 'p', 'h', 'a'};
        files[1].path = "dir/x";
        files[1].data.assign(5000, 0x33);
        files[2].path = "baremetal/boot";
        files[2].data = {0, 1, 2};
        files[3].path = "empty";
        files[3].flags = 9;
        Bytes out;
        FUZZ_CHECK(vlfs::build_image_from_files(files, &out));
        return out;
    }();
    return image;
}

// The image of no files, for a mount that empties everything.
const Bytes& emptyImage() {
    static const Bytes image = [] {
        Bytes out;
        FUZZ_CHECK(vlfs::build_image_from_files({}, &out));
        return out;
    }();
    return image;
}

// One input's run: its handles and whether `image` holds every change made
// to `files` (true after a mount or a successful repack, false after a change
// that does not repack or whose repack failed).
struct Session {
    VLFSFile* slots[kSlotCount] = {};
    std::vector<VLFSFile*> parked;  // replaced in their slot, never closed until the end
    bool synced = false;

    std::vector<VLFSFile*> open() const {
        std::vector<VLFSFile*> all(parked);
        all.insert(all.end(), slots, slots + kSlotCount);
        return all;
    }
    // Call when a change may have reached `files` without a repack.
    void changed() { synced = false; }
    // Call after a call that reports a successful repack.
    void packed() {
        FUZZ_CHECK(!gState.dirty);
        synced = true;
    }
};

// kMount: a failed mount must change nothing.
void runMount(Session& s, Input& in) {
    const uint8_t which = in.byte();
    Bytes image = which == 0   ? sampleImage()
                  : which == 1 ? emptyImage()
                  : which == 2 ? gState.image
                               : Bytes();
    if (which > 2) image = in.take(in.byte());
    const Snapshot before = snapshotState();
    if (vlfs_mount_image(image.data(), image.size())) {
        FUZZ_CHECK(gState.image == image && gState.virtualFiles.empty() && !gState.dirty);
        s.synced = true;
    } else {
        FUZZ_CHECK(snapshotState() == before);
    }
}

// Opens into `slot`; a handle already there is parked, never closed.
void runOpen(Session& s, Input& in, bool reopen) {
    VLFSFile*& slot = s.slots[in.byte() % kSlotCount];
    const char* path = in.path();
    const char* mode = in.mode();
    if (reopen) {
        if (slot != nullptr && slot->modified) s.changed();
        slot = vlfs_freopen(path, mode, slot);
    } else {
        if (slot != nullptr && s.parked.size() == kParkedCap) return;
        if (slot != nullptr) s.parked.push_back(slot);
        slot = vlfs_fopen(path, mode);
    }
    // A writable open may create, empty or promote a file without a repack.
    if (slot != nullptr && slot->writable) s.changed();
}

// kFlush and kClose: a successful flush of a modified stream has packed.
void runFlush(Session& s, VLFSFile*& handle, bool close) {
    const bool modified = handle != nullptr && handle->modified;
    const int result = close ? vlfs_fclose(handle) : vlfs_fflush(handle);
    if (close) handle = nullptr;
    if (modified && result == 0) s.packed();
}

// kWrite, within the cap on file sizes.
void runWrite(Session& s, VLFSFile* handle, Input& in) {
    const uint64_t size = in.byte() % 16 + 1;
    const uint64_t count = in.byte();
    const Bytes data(size * count + 1, in.byte());
    if (handle != nullptr && uint64_t(vlfs_ftell(handle)) + size * count > kFileCap) return;
    if (vlfs_fwrite(data.data(), size, count, handle) != 0) s.changed();
}

// kRead into a buffer that always has room.
void runRead(VLFSFile* handle, Input& in) {
    const uint64_t size = in.byte() % 16 + 1;
    const uint64_t count = in.byte();
    Bytes buffer(size * count + 1);
    const uint64_t got = vlfs_fread(buffer.data(), size, count, handle);
    FUZZ_CHECK(got <= count);
}

// The whole-file calls and registration, and what each result says about
// the last pack.
void runWholeFile(Session& s, Op op, Input& in) {
    const char* path = in.path();
    if (op == Op::kReadWhole) {
        uint8_t* data = nullptr;
        uint64_t size = 0;
        if (vlfs_read_entire_file(path, &data, &size)) std::free(data);
        return;
    }
    if (op == Op::kRemove || op == Op::kRename) {
        const char* to = op == Op::kRename ? in.path() : nullptr;
        errno = 0;
        const int result = op == Op::kRemove ? vlfs_remove(path) : vlfs_rename(path, to);
        if (result == 0 &&
            (op == Op::kRemove || vlfs_image::normalizePath(path) != vlfs_image::normalizePath(to)))
            s.packed();
        if (result != 0 && errno != ENOENT && gState.mounted) s.changed();
        return;
    }
    const Bytes data(in.word() % 8193, in.byte());
    const void* bytes = data.empty() && in.byte() % 2 == 0 ? nullptr : data.data();
    if (op == Op::kRegister) {
        vlfs_register_virtual_file(path, bytes, data.size());
    } else if (vlfs_write_entire_file(path, bytes, data.size())) {
        s.packed();
    } else if (gState.mounted) {
        s.changed();
    }
}

// Decodes the arguments of `op` and makes the call.
void runCall(Session& s, Op op, Input& in) {
    if (op == Op::kMount) return runMount(s, in);
    if (op == Op::kUnmount) return vlfs_unmount(), checkUnmounted();
    if (op == Op::kOpen || op == Op::kReopen) return runOpen(s, in, op == Op::kReopen);
    if (op >= Op::kReadWhole && op <= Op::kRegister) return runWholeFile(s, op, in);
    if (op == Op::kClearVirtual) return vlfs_clear_virtual_files();
    VLFSFile*& handle = s.slots[in.byte() % kSlotCount];
    switch (op) {
        case Op::kClose:
        case Op::kFlush:
            return runFlush(s, handle, op == Op::kClose);
        case Op::kRead:
            return runRead(handle, in);
        case Op::kWrite:
            return runWrite(s, handle, in);
        case Op::kSeek: {
            const uint8_t b = in.byte();
            const int64_t offset =
                b < sizeof kOffsets / sizeof *kOffsets ? kOffsets[b] : int64_t(int8_t(b)) * 97;
            vlfs_fseek(handle, offset, in.byte() % 4);
            return;
        }
        case Op::kQuery: {
            const uint8_t what = in.byte() % 4;
            if (what == 0) FUZZ_CHECK(handle != nullptr || vlfs_ftell(handle) == -1);
            if (what == 1) FUZZ_CHECK(vlfs_feof(handle) == (handle != nullptr && handle->eof ? 1 : 0));
            if (what == 2) FUZZ_CHECK(vlfs_ferror(handle) == (handle != nullptr && handle->error ? 1 : 0));
            if (what == 3) vlfs_clearerr(handle);
            return;
        }
        case Op::kGetc: {
            const int c = vlfs_getc(handle);
            FUZZ_CHECK(c >= -1 && c <= 255);
            return;
        }
        default: {
            const uint8_t b = in.byte();
            vlfs_ungetc(b == 0 ? -1 : b == 1 ? 256 : b, handle);
            return;
        }
    }
}

// The calls that may rebuild or replace the image.
bool mayChangeImage(Op op) {
    return op == Op::kMount || op == Op::kUnmount || op == Op::kReopen || op == Op::kClose ||
           op == Op::kFlush || op == Op::kWriteWhole || op == Op::kRemove || op == Op::kRename;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    Session s;
    FUZZ_CHECK(vlfs_mount_image(sampleImage().data(), sampleImage().size()));
    s.synced = true;
    while (in.more()) {
        const Op op = Op(in.byte() % kOpCount);
        const Bytes imageBefore = gState.image;
        runCall(s, op, in);
        if (!mayChangeImage(op)) FUZZ_CHECK(gState.image == imageBefore);
        checkHandles(s.open());
        if (gState.mounted && s.synced) checkImageHoldsFiles();
    }
    for (VLFSFile* handle : s.open()) vlfs_fclose(handle);
    vlfs_unmount();
    return 0;
}
