// Arbitrary bytes mounted over a known state. A rejected image must leave
// that state exactly as it was; an accepted one must serve every file through
// the flat interface, repack, and mount again from the repacked bytes with the
// same files. The image checker of the host interface must agree.
//
// The bytes as given, whose looping chains may declare files of up to 4 GiB,
// are only checked (which must allocate no file bytes) and mounted under a
// mount limit, which must refuse exactly the mounts that would allocate more
// than it allows, and bound what the others allocate.
//
// Cap: for the mount without a limit, a declared file size above 64 KiB is
// cut to its low 16 bits. A chain that links back to itself may legitimately
// fill any declared size from a few clusters, so without the cap one small
// input could ask for gigabytes.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "image/format.h"
#include "vlfs.h"
#include "vlfs_host.hpp"

using vlfs_mounted::gState;

namespace {

constexpr uint32_t kSizeCap = 0xFFFF;
// Mount limits for the input as given: below any copy of an image, about
// one small image, and room for copies of looping files.
constexpr uint64_t kLimits[] = {1, 4096, 65536, uint64_t(1) << 20};
constexpr char kVirtualText[] = "virtual over keep/a";

// The state every input starts from: a small image with a virtual file that
// hides one of its files.
const Bytes& baselineImage() {
    static const Bytes image = [] {
        std::vector<vlfs::HostFile> files(3);
        files[0].path = "keep/a";
        files[0].data.assign(5000, 0x5A);
        files[1].path = "keep/b";
        files[1].flags = 7;
        files[2].path = "baremetal/boot";
        files[2].data = {1, 2, 3};
        Bytes out;
        FUZZ_CHECK(vlfs::build_image_from_files(files, &out));
        return out;
    }();
    return image;
}

// True while the baseline is mounted exactly as mountBaseline left it.
bool baselineMounted() {
    static const FileTable expected = [] {
        FileTable table;
        FUZZ_CHECK(loadTable(baselineImage(), &table));
        return table;
    }();
    if (gState == nullptr || gState->dirty || vlfs_image_size() != baselineImage().size() ||
        std::memcmp(vlfs_image_data(), baselineImage().data(), baselineImage().size()) != 0 ||
        tableOf(gState->files) != expected)
        return false;
    const vlfs_mounted::MountedFile* v = gState->virtualFiles.find("keep/a");
    return gState->virtualFiles.size() == 1 && v != nullptr &&
           Bytes(v->bytes(), v->bytes() + v->size()) ==
               Bytes(kVirtualText, kVirtualText + sizeof kVirtualText - 1);
}

// Call before each input: mounts the baseline unless it is still in place.
void mountBaseline() {
    if (baselineMounted()) return;
    FUZZ_CHECK(vlfs_mount_image(baselineImage().data(), baselineImage().size()));
    FUZZ_CHECK(vlfs_register_virtual_file("keep/a", kVirtualText, sizeof kVirtualText - 1));
    FUZZ_CHECK(baselineMounted());
}

// A copy of the input with every declared size above the cap cut down. The
// entries are found the way the image format places them; entries beyond the
// input are left for the loader to reject.
Bytes withCappedSizes(const uint8_t* data, size_t size) {
    Bytes input(data, data + size);
    if (size < sizeof(vlfs_image::VlFsSuperblock)) return input;
    vlfs_image::VlFsSuperblock sb;
    vlfs_image::decodeSuperblock(input.data(), &sb);
    const uint64_t directory = uint64_t(sb.directoryStart) * sb.blockSize;
    for (uint64_t i = 0; i < sb.fileCount && directory <= size && (size - directory) / 256 > i; ++i) {
        uint8_t* sizeField = input.data() + directory + 256 * i + 244;
        const uint32_t declared = vlfs_image::load32(sizeField);
        if (declared > kSizeCap) vlfs_image::store32(sizeField, declared & kSizeCap);
    }
    return input;
}

// Whether the file of `entry` lies in one run of clusters, each linked to
// the next, as a mount serves it without a copy. Call it for an entry of an
// image the loader accepted, so every link it reads lies in the table.
bool oneRun(const Bytes& image, const vlfs_image::VlFsSuperblock& sb, const vlfs::ImageEntry& entry) {
    const uint64_t clusterLength = uint64_t(sb.blockSize) * sb.blocksPerCluster;
    const uint64_t table = uint64_t(sb.allocTableStart) * sb.blockSize;
    const uint64_t clusters = (entry.size + clusterLength - 1) / clusterLength;
    uint64_t cluster = entry.firstCluster;
    for (uint64_t i = 1; i < clusters; ++i, ++cluster)
        if (vlfs_image::load32(&image[table + 4 * cluster]) != cluster + 1) return false;
    return true;
}

// What a mount of an accepted `image` allocates for bytes, as
// vlfs_set_mount_limit counts it: the copy of the image (none in place) and
// the files of its named entries that are not one run (also an entry that a
// later one of its name replaces: it is copied as it is read).
uint64_t mountNeed(const Bytes& image, const vlfs::ImageInfo& info, bool inPlace) {
    vlfs_image::VlFsSuperblock sb;
    vlfs_image::decodeSuperblock(image.data(), &sb);
    uint64_t need = inPlace ? 0 : image.size();
    for (const vlfs::ImageEntry& entry : info.entries)
        if (!entry.path.empty() && !oneRun(image, sb, entry)) need += entry.size;
    return need;
}

// Bytes the checker and a mount may allocate beyond file bytes: names,
// records and maps of the entries read, and a fixed part.
uint64_t overheadOf(const vlfs::ImageInfo& info) { return 4096 + 1024 * (uint64_t(info.entries.size()) + 1); }

// Call with the input as given. The checker must answer without allocating
// file bytes, however large the files it declares; a mount under a limit
// picked by the input's length (in place for some lengths) must succeed
// exactly when the image is valid and its need is within the limit, and then
// allocate within the limit (plus the overhead).
void checkUnderLimit(const Bytes& raw) {
    vlfs::ImageInfo info;
    std::string reason;
    bool valid, checked;
    uint64_t inspectBytes, checkBytes;
    {
        AllocationCount count;
        valid = vlfs::inspect_image(raw, &info, &reason);
        inspectBytes = count.bytes();
    }
    {
        AllocationCount count;
        checked = vlfs::check_image(raw, nullptr);
        checkBytes = count.bytes();
    }
    FUZZ_CHECK(checked == valid && (valid || !reason.empty()));
    FUZZ_CHECK(inspectBytes <= overheadOf(info) && checkBytes <= overheadOf(info));

    const uint64_t limit = kLimits[raw.size() % (sizeof kLimits / sizeof *kLimits)];
    const bool inPlace = raw.size() / 8 % 2 == 1;
    mountBaseline();
    vlfs_set_mount_limit(limit);
    bool mounted;
    uint64_t allocated;
    {
        AllocationCount count;
        mounted = inPlace ? vlfs_mount_image_in_place(raw.data(), raw.size())
                          : vlfs_mount_image(raw.data(), raw.size());
        allocated = count.bytes();
    }
    vlfs_set_mount_limit(0);
    FUZZ_CHECK(mounted == (valid && mountNeed(raw, info, inPlace) <= limit));
    if (!mounted) {
        FUZZ_CHECK(baselineMounted());
        return;
    }
    FUZZ_CHECK(allocated <= limit + overheadOf(info));
    FUZZ_CHECK(vlfs_image_data() == (inPlace ? raw.data() : gState->image.data()));
    size_t served = 0;
    for (const vlfs::ImageEntry& entry : info.entries) served += entry.served ? 1 : 0;
    FUZZ_CHECK(served == gState->files.size());
    // The raw bytes are released on return: nothing may be served from them.
    mountBaseline();
}

// A path not in `files`, for the whole-file write that forces a repack.
std::string freshKey(const FileTable& files) {
    std::string key = "fuzz-extra";
    while (files.count(key) != 0) key += "x";
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkUnderLimit(Bytes(data, data + size));
    const Bytes input = withCappedSizes(data, size);
    // The checker runs the same loader and must agree with the mount, and
    // say why when it rejects.
    vlfs::ImageInfo info;
    std::string reason;
    const bool valid = vlfs::inspect_image(input, &info, &reason);
    FUZZ_CHECK(valid || !reason.empty());
    mountBaseline();
    if (!vlfs_mount_image(input.data(), input.size())) {
        FUZZ_CHECK(!valid && baselineMounted());
        return 0;
    }
    FUZZ_CHECK(valid);
    size_t served = 0;
    for (const vlfs::ImageEntry& entry : info.entries) served += entry.served ? 1 : 0;
    FUZZ_CHECK(served == gState->files.size());
    FUZZ_CHECK(vlfs_is_mounted() && !gState->dirty && gState->virtualFiles.empty());
    FUZZ_CHECK(vlfs_image_size() == input.size() && std::memcmp(vlfs_image_data(), input.data(), size) == 0);

    FileTable files = tableOf(gState->files);
    for (const auto& entry : files) {
        uint8_t* bytes = nullptr;
        uint64_t length = 0;
        FUZZ_CHECK(vlfs_read_entire_file(entry.first.c_str(), &bytes, &length));
        FUZZ_CHECK(Bytes(bytes, bytes + length) == entry.second.first);
        std::free(bytes);
    }

    const std::string extra = freshKey(files);
    FUZZ_CHECK(vlfs_write_entire_file(extra.c_str(), "x", 1));
    files[extra] = {Bytes{'x'}, 0};
    const Bytes repacked(vlfs_image_data(), vlfs_image_data() + vlfs_image_size());
    FileTable reloaded;
    FUZZ_CHECK(loadTable(repacked, &reloaded) && reloaded == files);
    FUZZ_CHECK(vlfs_mount_image(repacked.data(), repacked.size()));
    FUZZ_CHECK(tableOf(gState->files) == files);
    // The builder is a function of the files alone: packing them again gives
    // the same bytes.
    FUZZ_CHECK(vlfs_write_entire_file(extra.c_str(), "x", 1) &&
               Bytes(vlfs_image_data(), vlfs_image_data() + vlfs_image_size()) == repacked);
    return 0;
}
