// vlfs info IMAGE: the superblock's fields and the byte range of each region.
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <memory>

#include "command.h"
#include "image_file.h"
#include "report.h"

namespace vlfs_tool {

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Region ends of a rejected image may pass 64 bits; they saturate instead.
uint64_t mulSat(uint64_t a, uint64_t b) { return a != 0 && b > kMax / a ? kMax : a * b; }
uint64_t addSat(uint64_t a, uint64_t b) { return a > kMax - b ? kMax : a + b; }

// "bytes 512-1023 (512 bytes)"; a region past 2^64 bytes is said to be so.
std::string byteRange(uint64_t offset, uint64_t length) {
    if (length == 0) return "empty, at byte " + std::to_string(offset);
    const uint64_t end = addSat(offset, length);
    if (offset == kMax || length == kMax || end == kMax)
        return "from byte " + std::to_string(offset) + ", past 2^64";
    return "bytes " + std::to_string(offset) + "-" + std::to_string(end - 1) + " (" + std::to_string(length) +
           " bytes)";
}

// Where the superblock puts each region, in bytes.
void printRegions(const vlfs::ImageInfo& i) {
    const uint64_t block = i.blockSize;
    const uint64_t dataOffset = mulSat(block, i.dataStart);
    const uint64_t dataLength = mulSat(mulSat(block, i.blocksPerCluster), i.clusterCount);
    std::printf("superblock          %s\n", byteRange(0, 68).c_str());
    std::printf("allocation table    %s\n",
                byteRange(mulSat(block, i.allocTableStart), mulSat(block, i.allocTableBlocks)).c_str());
    std::printf("directory           %s\n",
                byteRange(mulSat(block, i.directoryStart), mulSat(block, i.directoryBlocks)).c_str());
    std::printf("data                %s\n", byteRange(dataOffset, dataLength).c_str());
    const uint64_t dataEnd = addSat(dataOffset, dataLength);
    if (dataEnd < i.imageSize) {
        std::printf("trailing bytes      %s\n", byteRange(dataEnd, i.imageSize - dataEnd).c_str());
    }
}

// "1 block", "3 blocks".
std::string blocks(uint32_t n) { return std::to_string(n) + (n == 1 ? " block" : " blocks"); }

// The superblock's fields as stored, in their own units.
void printSuperblock(const std::string& image, const vlfs::ImageInfo& i) {
    std::printf("image               %s, %" PRIu64 " bytes\n", image.c_str(), i.imageSize);
    std::printf("magic               VLFS32\n");
    std::printf("version             %" PRIu32 "\n", i.version);
    std::printf("block size          %" PRIu32 " bytes\n", i.blockSize);
    std::printf("blocks per cluster  %" PRIu32 " (clusters of %" PRIu64 " bytes)\n", i.blocksPerCluster,
                uint64_t(i.blockSize) * i.blocksPerCluster);
    std::printf("allocation table    %s from block %" PRIu32 "\n", blocks(i.allocTableBlocks).c_str(),
                i.allocTableStart);
    std::printf("directory           %s from block %" PRIu32 "\n", blocks(i.directoryBlocks).c_str(),
                i.directoryStart);
    std::printf("data start          block %" PRIu32 "\n", i.dataStart);
    std::printf("cluster count       %" PRIu32 "\n", i.clusterCount);
    std::printf("file count          %" PRIu32 "\n", i.fileCount);
}

// The fields are shown also for an image that fails a later check, since
// they are what one needs to see why; the reason follows on stderr.
int info(const std::string& image) {
    std::vector<uint8_t> bytes;
    if (!readImageFile(image, &bytes)) return 1;
    vlfs::ImageInfo i;
    std::string reason;
    const bool valid = vlfs::inspect_image(bytes, &i, &reason);
    if (i.haveSuperblock && i.magic == std::string("VLFS32\0\0", 8)) {
        printSuperblock(image, i);
        std::printf("\n");
        printRegions(i);
    }
    return valid ? 0 : fail(image, invalidImage(reason));
}

}  // namespace

Command addInfoCommand(CLI::App& app) {
    auto image = std::make_shared<std::string>();
    CLI::App* sub =
        app.add_subcommand("info", "Show the superblock of IMAGE and the byte range of each region");
    sub->add_option("IMAGE", *image, "Image file")->required();
    return {sub, [image] { return info(*image); }};
}

}  // namespace vlfs_tool
