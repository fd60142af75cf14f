// Sequences of flat-interface calls on a few colliding paths and handles,
// detached and never-closed ones included, with mounts of built, hand-made
// (looping chains) and raw images, copied or served in place from read-only
// memory, under changing mount limits. Every call's result and effect is
// predicted by a model of the documented behaviour (calls_model.h), and
// after every call the library must hold what the model holds
// (calls_checks.h).
//
// Caps: a write that would end past 256 KiB, and whole-file writes and
// registrations of more than 8 KiB, are not made, so memory stays bounded;
// a chain image's file declares at most 64 KiB, or nearly 4 GiB only while
// a mount limit should refuse it.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "calls_checks.h"
#include "calls_input.h"
#include "calls_model.h"
#include "calls_ops.h"
#include "image/format.h"
#include "image/path.h"
#include "mounted/handle.h"
#include "vlfs.h"
#include "vlfs_host.hpp"

namespace {

using vlfs_image::normalizePath;
using vlfs_mounted::gState;

constexpr uint64_t kFileCap = 256 * 1024;
constexpr size_t kParkedCap = 32;

// The files every input starts from: bootstrap and empty ones included, one
// of them with a flag word.
const std::vector<vlfs::HostFile>& sampleFiles() {
    static const std::vector<vlfs::HostFile> files = [] {
        std::vector<vlfs::HostFile> list(4);
        list[0].path = "a";
        list[0].data = {'a', 'l', 'p', 'h', 'a'};
        list[1].path = "dir/x";
        list[1].data.assign(5000, 0x33);
        list[2].path = "baremetal/boot";
        list[2].data = {0, 1, 2};
        list[3].path = "empty";
        list[3].flags = 9;
        return list;
    }();
    return files;
}

const Bytes& sampleImage() {
    static const Bytes image = [] {
        Bytes out;
        FUZZ_CHECK(vlfs::build_image_from_files(sampleFiles(), &out));
        return out;
    }();
    return image;
}

// The sample's files as the model holds them, taken from the list the image
// was built from, not from a mount.
const FileTable& sampleTable() {
    static const FileTable table = [] {
        FileTable t;
        for (const vlfs::HostFile& f : sampleFiles()) t[normalizePath(f.path.c_str())] = {f.data, f.flags};
        return t;
    }();
    return table;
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

// An image to mount and what a mount of it must give.
struct Candidate {
    Bytes bytes;
    bool valid = false;
    FileTable files;
    uint64_t scattered = 0;  // bytes of the files a mount must copy
    bool again = false;      // the bytes of the current in-place mount, mounted in place again
};

// A chain image (calls_ops.h) and its one file, read by the fuzzer's own
// walk of the chain.
Candidate chainCandidate(const Model& m, Input& in) {
    const uint32_t clusterLength = in.byte() % kChainClusterLength + 1;
    const uint32_t count = in.byte() % kChainClusters + 1;
    std::vector<uint32_t> links(count);
    for (uint32_t& link : links) {
        const uint32_t b = in.byte() % (count + 1);
        link = b == count ? vlfs_image::kEndOfChain : 2 + b;
    }
    ChainFile file{"loop", 2, in.word()};
    // Refused by every limit of the table, and allocated by the library
    // only if it ignored the limit, which the sanitizer's allocation limit
    // then reports.
    const bool huge = in.byte() % 2 == 1 && m.limit != 0;
    if (huge) file.size = 0xFFFFFFF0u;
    Candidate c;
    c.bytes = chainImage(clusterLength, links, {file});
    Bytes bytes;
    bool scattered = false;
    c.valid = chainFileBytes(clusterLength, links, file, huge ? nullptr : &bytes, &scattered);
    if (c.valid && !huge) c.files["loop"] = {bytes, 0};
    c.scattered = scattered ? file.size : 0;
    return c;
}

// kMount: the result follows from the image's validity and the limit; a
// failed mount must change nothing, a successful one replaces everything.
void runMount(Model& m, Input& in) {
    const uint8_t which = in.byte();
    bool inPlace = in.byte() % 2 == 1;
    Candidate c;
    if (which == 0 || which == 1) {
        c.bytes = which == 0 ? sampleImage() : emptyImage();
        c.valid = true;
        if (which == 0) c.files = sampleTable();
    } else if (which == 3) {
        c = chainCandidate(m, in);
    } else if (which == 4) {
        if (m.inPlace.empty()) return;
        c.bytes.assign(m.inPlace.data(), m.inPlace.data() + m.inPlace.size());
        c.valid = true;
        c.files = m.inPlaceFiles;
        c.scattered = m.inPlaceScattered;
        c.again = inPlace = true;
    } else {
        // The current image is the library's, whose files are each one run,
        // or the mounted one; raw bytes of at most 255 hold no entry.
        c.bytes = which == 2 ? currentImage() : in.take(in.byte());
        c.valid = loadTable(c.bytes, &c.files);
        c.scattered = which == 2 ? m.imageScattered : 0;
    }
    const uint64_t copy = inPlace ? 0 : c.bytes.size();
    const bool within = m.limit == 0 || (c.scattered <= m.limit && copy <= m.limit - c.scattered);

    ReadOnlyImage mapping;
    const uint8_t* bytes = c.bytes.data();
    if (c.again) {
        bytes = m.inPlace.data();
    } else if (inPlace) {
        mapping = ReadOnlyImage(c.bytes);
        bytes = mapping.data();
    }
    const Snapshot before = snapshotState();
    const bool ok =
        inPlace ? vlfs_mount_image_in_place(bytes, c.bytes.size()) : vlfs_mount_image(bytes, c.bytes.size());
    FUZZ_CHECK(ok == (c.valid && within));
    if (!ok) {
        FUZZ_CHECK(snapshotState() == before);
        return;
    }
    FUZZ_CHECK(!gState->dirty && currentImage() == c.bytes);
    m.mounted = true;
    m.files = c.files;
    m.virtualFiles.clear();
    m.detachAll();
    m.synced = true;
    m.imageScattered = c.scattered;
    if (!inPlace) {
        m.inPlace = ReadOnlyImage();
    } else if (!c.again) {
        m.inPlace = std::move(mapping);
        m.inPlaceFiles = c.files;
        m.inPlaceScattered = c.scattered;
    }
    m.inPlaceCommitted = false;
}

// kUnmount: everything goes, the in-place bytes too once the library is done
// with them.
void runUnmount(Model& m) {
    vlfs_unmount();
    checkUnmounted();
    m.mounted = false;
    m.files.clear();
    m.virtualFiles.clear();
    m.detachAll();
    m.synced = false;
    m.inPlace = ReadOnlyImage();
}

// The flush inside vlfs_fflush, vlfs_fclose and vlfs_freopen: packs when
// the stream wrote and still has its file.
int expectFlush(Model& m, ModelStream& s) {
    if (!s.modified) return 0;
    if (!s.attached) return -1;
    const bool ok = m.packs();
    m.packed(ok);
    if (ok) s.modified = false;
    return ok ? 0 : -1;
}

// What vlfs_fopen does to the model; returns the stream it opens, with no
// handle when it must fail.
ModelStream expectOpen(Model& m, const char* path, const char* mode) {
    ModelStream s;
    const std::string key = normalizePath(path);
    if (!m.mounted || key.empty()) return s;
    const std::string chars(mode);
    const auto has = [&](char c) { return chars.find(c) != std::string::npos; };
    s.readable = has('r') || has('+') || has('a');
    s.writable = has('w') || has('a') || has('+');
    const auto v = m.virtualFiles.find(key);
    if (s.writable && v != m.virtualFiles.end()) {
        m.files[key] = {v->second.first, 1};
        m.virtualFiles.erase(v);
        m.detach(true, key);
        m.synced = false;
    }
    s.isVirtual = m.virtualFiles.count(key) != 0;
    if (!s.isVirtual && m.files.count(key) == 0) {
        if (!s.writable) return s;
        m.files[key] = {Bytes(), 0};
        m.synced = false;
    }
    s.key = key;
    s.attached = true;
    Bytes& bytes = *m.bytesOf(s);
    if (has('w')) {
        bytes.clear();
        m.synced = false;
    }
    s.position = has('a') ? bytes.size() : 0;
    return s;
}

// Opens into a slot; with kOpen a stream already there is parked, never
// closed.
void runOpen(Model& m, Input& in, bool reopen) {
    ModelStream& slot = m.slots[in.byte() % kSlotCount];
    const char* path = in.path();
    const char* mode = in.mode();
    VLFSFile* handle;
    if (reopen) {
        if (slot.handle != nullptr) expectFlush(m, slot);
        handle = vlfs_freopen(path, mode, slot.handle);
    } else {
        if (slot.handle != nullptr && m.parked.size() == kParkedCap) return;
        if (slot.handle != nullptr) m.parked.push_back(slot);
        handle = vlfs_fopen(path, mode);
    }
    slot = expectOpen(m, path, mode);
    FUZZ_CHECK((handle != nullptr) == slot.attached);
    slot.handle = handle;
}

// kFlush and kClose.
void runFlush(Model& m, ModelStream& s, bool close) {
    const int expected = s.handle == nullptr ? -1 : expectFlush(m, s);
    FUZZ_CHECK((close ? vlfs_fclose(s.handle) : vlfs_fflush(s.handle)) == expected);
    if (close) s = ModelStream();
}

// kWrite, within the cap on file sizes.
void runWrite(Model& m, ModelStream& s, Input& in) {
    const uint64_t size = in.byte() % 16 + 1;
    const uint64_t count = in.byte();
    const Bytes data(size * count + 1, in.byte());
    if (s.handle != nullptr && s.position + size * count > kFileCap) return;
    const uint64_t written = vlfs_fwrite(data.data(), size, count, s.handle);
    Bytes* file = m.bytesOf(s);
    const bool writes = file != nullptr && s.writable && count != 0;
    FUZZ_CHECK(written == (writes ? count : 0));
    if (!writes) return;
    const uint64_t end = s.position + size * count;
    if (file->size() < end) file->resize(end);
    std::copy(data.begin(), data.begin() + long(size * count), file->begin() + long(s.position));
    s.position = end;
    s.modified = true;
    m.synced = false;
}

// kRead into a buffer that always has room; the bytes must be the model's.
void runRead(Model& m, ModelStream& s, Input& in) {
    const uint64_t size = in.byte() % 16 + 1;
    const uint64_t count = in.byte();
    const uint64_t total = size * count;
    Bytes buffer(total + 1);
    const uint64_t got = vlfs_fread(buffer.data(), size, count, s.handle);
    const Bytes* file = m.bytesOf(s);
    if (file == nullptr || !s.readable || count == 0) {
        FUZZ_CHECK(got == 0);
        return;
    }
    Bytes expected;
    if (s.pushback >= 0) expected.push_back(uint8_t(s.pushback));
    s.pushback = -1;
    if (s.position < file->size()) {
        const uint64_t n = std::min<uint64_t>(total - expected.size(), file->size() - s.position);
        expected.insert(expected.end(), file->begin() + long(s.position),
                        file->begin() + long(s.position + n));
        s.position += n;
    }
    FUZZ_CHECK(got == (expected.size() == total ? count : expected.size() / size));
    FUZZ_CHECK(std::equal(expected.begin(), expected.end(), buffer.begin()));
}

// kGetc: the pushed-back byte first, then the byte at the position.
void runGetc(Model& m, ModelStream& s) {
    const int c = vlfs_getc(s.handle);
    const Bytes* file = m.bytesOf(s);
    int expected = -1;
    if (file != nullptr && s.readable) {
        if (s.pushback >= 0) {
            expected = s.pushback;
            s.pushback = -1;
        } else if (s.position < file->size()) {
            expected = (*file)[s.position++];
        }
    }
    FUZZ_CHECK(c == expected);
}

// kSeek: a target past the end is allowed, a negative one (a sum that wraps
// included) is refused.
void runSeek(Model& m, ModelStream& s, Input& in) {
    const uint8_t b = in.byte();
    const int64_t offset = b < sizeof kOffsets / sizeof *kOffsets ? kOffsets[b] : int64_t(int8_t(b)) * 97;
    const int origin = in.byte() % 4;
    const int result = vlfs_fseek(s.handle, offset, origin);
    const Bytes* file = m.bytesOf(s);
    int expected = -1;
    if (file != nullptr && origin != 3) {
        const uint64_t base = origin == VLFS_SEEK_SET   ? 0
                              : origin == VLFS_SEEK_CUR ? s.position
                                                        : file->size();
        const int64_t target = int64_t(base + uint64_t(offset));
        if (target >= 0) {
            s.position = uint64_t(target);
            s.pushback = -1;
            expected = 0;
        }
    }
    FUZZ_CHECK(result == expected);
}

// kQuery: the position is the model's; the indicators are only read back.
void runQuery(ModelStream& s, Input& in) {
    VLFSFile* handle = s.handle;
    const uint8_t what = in.byte() % 4;
    if (what == 0) FUZZ_CHECK(vlfs_ftell(handle) == (handle == nullptr ? -1 : int64_t(s.position)));
    if (what == 1) FUZZ_CHECK(vlfs_feof(handle) == (handle != nullptr && handle->eof ? 1 : 0));
    if (what == 2) FUZZ_CHECK(vlfs_ferror(handle) == (handle != nullptr && handle->error ? 1 : 0));
    if (what == 3) vlfs_clearerr(handle);
}

// kUngetc: also on a detached stream, which keeps its handle.
void runUngetc(ModelStream& s, Input& in) {
    const uint8_t b = in.byte();
    const int value = b == 0 ? -1 : b == 1 ? 256 : b;
    const int expected = s.handle == nullptr || value == -1 ? -1 : value & 0xFF;
    FUZZ_CHECK(vlfs_ungetc(value, s.handle) == expected);
    if (expected != -1) s.pushback = expected;
}

// kRemove and kRename: errno only for a missing file or an empty target.
void runRemoveRename(Model& m, Op op, Input& in) {
    const char* path = in.path();
    const char* to = op == Op::kRename ? in.path() : nullptr;
    errno = 0;
    const int result = op == Op::kRemove ? vlfs_remove(path) : vlfs_rename(path, to);
    const int error = errno;
    const std::string from = normalizePath(path);
    if (!m.mounted) {
        FUZZ_CHECK(result == -1 && error == 0);
        return;
    }
    const auto it = m.files.find(from);
    if (it == m.files.end()) {
        FUZZ_CHECK(result == -1 && error == ENOENT);
        return;
    }
    if (op == Op::kRename) {
        const std::string target = normalizePath(to);
        if (target == from) {
            FUZZ_CHECK(result == 0 && error == 0);
            return;
        }
        if (target.empty()) {
            FUZZ_CHECK(result == -1 && error == EINVAL);
            return;
        }
        m.files[target] = it->second;
    }
    m.files.erase(from);
    m.detach(false, from);
    m.synced = false;
    const bool ok = m.packs();
    m.packed(ok);
    FUZZ_CHECK(result == (ok ? 0 : -1) && error == 0);
}

// The whole-file calls and registration.
void runWholeFile(Model& m, Op op, Input& in) {
    if (op == Op::kRemove || op == Op::kRename) return runRemoveRename(m, op, in);
    const char* path = in.path();
    const std::string key = normalizePath(path);
    if (op == Op::kReadWhole) {
        uint8_t* data = nullptr;
        uint64_t size = 0;
        const bool read = vlfs_read_entire_file(path, &data, &size);
        const auto v = m.virtualFiles.find(key);
        const auto f = m.files.find(key);
        const Bytes* expected = v != m.virtualFiles.end() ? &v->second.first
                                : f != m.files.end()      ? &f->second.first
                                                          : nullptr;
        FUZZ_CHECK(read == (m.mounted && expected != nullptr));
        if (read) FUZZ_CHECK(Bytes(data, data + size) == *expected);
        std::free(data);
        return;
    }
    const Bytes data(in.word() % 8193, in.byte());
    const void* bytes = data.empty() && in.byte() % 2 == 0 ? nullptr : data.data();
    const bool accepted = m.mounted && !key.empty();
    if (op == Op::kRegister) {
        FUZZ_CHECK(vlfs_register_virtual_file(path, bytes, data.size()) == accepted);
        if (accepted) m.virtualFiles[key] = {data, 1};
        return;
    }
    const bool written = vlfs_write_entire_file(path, bytes, data.size());
    if (!accepted) {
        FUZZ_CHECK(!written);
        return;
    }
    m.files[key].first = data;
    if (m.virtualFiles.erase(key) != 0) m.detach(true, key);
    m.synced = false;
    const bool ok = m.packs();
    m.packed(ok);
    FUZZ_CHECK(written == ok);
}

// kClearVirtual: streams reading a virtual file lose it.
void runClearVirtual(Model& m) {
    vlfs_clear_virtual_files();
    m.virtualFiles.clear();
    m.forEachStream([](ModelStream& s) {
        if (s.isVirtual) s.attached = false;
    });
}

// Decodes the arguments of `op` and makes the call.
void runCall(Model& m, Op op, Input& in) {
    if (op == Op::kMount) return runMount(m, in);
    if (op == Op::kUnmount) return runUnmount(m);
    if (op == Op::kOpen || op == Op::kReopen) return runOpen(m, in, op == Op::kReopen);
    if (op >= Op::kReadWhole && op <= Op::kRegister) return runWholeFile(m, op, in);
    if (op == Op::kClearVirtual) return runClearVirtual(m);
    if (op == Op::kSetLimit) {
        m.limit = in.limit();
        return vlfs_set_mount_limit(m.limit);
    }
    ModelStream& s = m.slots[in.byte() % kSlotCount];
    switch (op) {
        case Op::kClose:
        case Op::kFlush:
            return runFlush(m, s, op == Op::kClose);
        case Op::kRead:
            return runRead(m, s, in);
        case Op::kWrite:
            return runWrite(m, s, in);
        case Op::kSeek:
            return runSeek(m, s, in);
        case Op::kQuery:
            return runQuery(s, in);
        case Op::kGetc:
            return runGetc(m, s);
        default:
            return runUngetc(s, in);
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
    Model m;
    vlfs_set_mount_limit(0);
    FUZZ_CHECK(vlfs_mount_image(sampleImage().data(), sampleImage().size()));
    m.mounted = true;
    m.files = sampleTable();
    m.synced = true;
    checkModel(m);
    while (in.more()) {
        const Op op = Op(in.byte() % kOpCount);
        const uint8_t* imageData = vlfs_image_data();
        const Bytes imageBefore = currentImage();
        runCall(m, op, in);
        if (!mayChangeImage(op)) FUZZ_CHECK(vlfs_image_data() == imageData && currentImage() == imageBefore);
        checkModel(m);
        checkImage(m);
    }
    m.forEachStream([](ModelStream& s) { vlfs_fclose(s.handle); });
    vlfs_unmount();
    vlfs_set_mount_limit(0);
    return 0;
}
