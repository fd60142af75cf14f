// Phase 2 and 3 of the firmware test: changes through the flat interface, and
// the files they must leave behind, before and after a fresh mount.
#include <cerrno>
#include <cstring>
#include <vector>

#include "harness.h"
#include "phases.h"
#include "test_data.h"
#include "vlfs.h"

namespace {

const char kSlotPath[] = "save/slot1.bin";
const char kAppended[] = "A key lies under the rug.\n";
constexpr size_t kBodySize = 5000;
constexpr size_t kGap = 10;

// The save slot as changeFiles writes it: an 8-byte header whose bytes 4 and
// 5 were overwritten after a seek back, a body longer than one cluster, a gap
// of zeros left by a seek past the end, and one final byte.
std::vector<uint8_t> expectedSlot() {
    std::vector<uint8_t> slot = {'H', 'E', 'A', 'D', '9', '9', '0', '1'};
    for (size_t i = 0; i < kBodySize; ++i) slot.push_back(uint8_t(i * 7 + i / 256));
    slot.insert(slot.end(), kGap, 0);
    slot.push_back('!');
    return slot;
}

// The map file with kAppended added by an append-mode stream.
std::vector<uint8_t> expectedMap() {
    const test_data::File* map = test_data::find("levels/world1/map.txt");
    std::vector<uint8_t> bytes(map->data, map->data + map->size);
    bytes.insert(bytes.end(), kAppended, kAppended + std::strlen(kAppended));
    return bytes;
}

// Writes the save slot in pieces, with a seek back and one past the end.
void writeSlot() {
    VLFSFile* slot = vlfs_fopen("/save//slot1.bin", "wb");
    if (!CHECK(slot != nullptr)) return;
    const std::vector<uint8_t> expected = expectedSlot();
    CHECK(vlfs_fwrite("HEAD0001", 1, 8, slot) == 8);
    CHECK(vlfs_fwrite(expected.data() + 8, kBodySize / 10, 10, slot) == 10);
    CHECK(vlfs_ftell(slot) == int64_t(8 + kBodySize));
    CHECK(vlfs_fseek(slot, 4, VLFS_SEEK_SET) == 0);
    CHECK(vlfs_fwrite("99", 2, 1, slot) == 1);
    CHECK(vlfs_fseek(slot, int64_t(kGap), VLFS_SEEK_END) == 0);
    CHECK(vlfs_fwrite("!", 1, 1, slot) == 1);
    // Unflushed bytes are not in the image yet; a flush puts them there.
    const uint64_t before = vlfs_image_size();
    CHECK(vlfs_fflush(slot) == 0);
    CHECK(vlfs_image_size() > before);
    CHECK(vlfs_fclose(slot) == 0);
}

// Reads a byte, pushes another back, and appends through "a" mode.
void editMap() {
    VLFSFile* map = vlfs_fopen("levels/world1/map.txt", "a");
    if (!CHECK(map != nullptr)) return;
    const std::vector<uint8_t> expected = expectedMap();
    CHECK(vlfs_ftell(map) == int64_t(expected.size() - std::strlen(kAppended)));
    CHECK(vlfs_fwrite(kAppended, std::strlen(kAppended), 1, map) == 1);
    CHECK(vlfs_fseek(map, 0, VLFS_SEEK_SET) == 0);
    CHECK(vlfs_getc(map) == expected[0]);
    CHECK(vlfs_ungetc('#', map) == '#');
    CHECK(vlfs_getc(map) == '#');
    CHECK(vlfs_getc(map) == expected[1]);
    CHECK(vlfs_fclose(map) == 0);
}

}  // namespace

void changeFiles() {
    writeSlot();
    editMap();
    CHECK(vlfs_rename("config/settings.ini", "/config/old/settings.ini") == 0);
    CHECK(vlfs_remove("config/empty.txt") == 0);
    errno = 0;
    CHECK(vlfs_remove("config/empty.txt") == -1);
    CHECK(errno == ENOENT);
    checkChangedFiles();
}

void checkChangedFiles() {
    for (const char* same : {"baremetal/boot.cfg", "levels/world1/tiles.bin"}) {
        const test_data::File* file = test_data::find(same);
        if (CHECK(file != nullptr)) checkFileHolds(same, file->data, file->size);
    }
    const test_data::File* settings = test_data::find("config/settings.ini");
    if (CHECK(settings != nullptr)) checkFileHolds("config/old/settings.ini", settings->data, settings->size);
    const std::vector<uint8_t> slot = expectedSlot();
    checkFileHolds(kSlotPath, slot.data(), slot.size());
    const std::vector<uint8_t> map = expectedMap();
    checkFileHolds("levels/world1/map.txt", map.data(), map.size());
    checkFileMissing("config/settings.ini");
    checkFileMissing("config/empty.txt");
}

void remountCurrentImage() {
    const std::vector<uint8_t> image(vlfs_image_data(), vlfs_image_data() + vlfs_image_size());
    vlfs_unmount();
    CHECK(!vlfs_is_mounted());
    checkFileMissing(kSlotPath);
    CHECK(vlfs_mount_image(image.data(), image.size()));
}
