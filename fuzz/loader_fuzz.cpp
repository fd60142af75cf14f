// Arbitrary bytes mounted over a known state. A rejected image must leave
// that state exactly as it was; an accepted one must serve every file through
// the flat interface, repack, and mount again from the repacked bytes with the
// same files. The image checker of the host interface must agree.
//
// Cap: a declared file size above 64 KiB is cut to its low 16 bits before
// the bytes are mounted. A chain that links back to itself may legitimately
// fill any declared size from a few clusters, so without the cap one small
// input could ask for gigabytes and minutes of copying.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "image/format.h"
#include "vlfs.h"
#include "vlfs_host.hpp"

namespace {

constexpr uint32_t kSizeCap = 0xFFFF;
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
    if (!gState.mounted || gState.dirty || gState.image != baselineImage() ||
        tableOf(gState.files) != expected)
        return false;
    const auto v = gState.virtualFiles.find("keep/a");
    return gState.virtualFiles.size() == 1 && v != gState.virtualFiles.end() &&
           v->second.data == Bytes(kVirtualText, kVirtualText + sizeof kVirtualText - 1);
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

// A path not in `files`, for the whole-file write that forces a repack.
std::string freshKey(const FileTable& files) {
    std::string key = "fuzz-extra";
    while (files.count(key) != 0) key += "x";
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
    FUZZ_CHECK(served == gState.files.size());
    FUZZ_CHECK(vlfs_is_mounted() && !gState.dirty && gState.virtualFiles.empty());
    FUZZ_CHECK(vlfs_image_size() == input.size() && std::memcmp(vlfs_image_data(), input.data(), size) == 0);

    FileTable files = tableOf(gState.files);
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
    const Bytes repacked = gState.image;
    FileTable reloaded;
    FUZZ_CHECK(loadTable(repacked, &reloaded) && reloaded == files);
    FUZZ_CHECK(vlfs_mount_image(repacked.data(), repacked.size()));
    FUZZ_CHECK(tableOf(gState.files) == files);
    // The builder is a function of the files alone: packing them again gives
    // the same bytes.
    FUZZ_CHECK(vlfs_write_entire_file(extra.c_str(), "x", 1) && gState.image == repacked);
    return 0;
}
