/*
 * Implements the shared test helpers: makers of bytes and host files, wrappers that build images
 * or read mounted files and report failure, copies of file maps that outlive the state they came
 * from, and little-endian word access. RawImage uses that word access to lay out a superblock,
 * directory entries, table links and cluster bytes by hand. Its setters read the directory, table
 * and data positions back from the superblock words the constructor wrote, so a test that
 * overwrites those words also moves where later setters write.
 */
#include "test_images.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "vlfs.h"

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes patternBytes(size_t count, uint8_t seed) {
    Bytes out(count);
    // The i / 4096 term adds one for each 4096-byte span, so equal offsets in different spans
    // differ: with seed 1, byte 0 is 1 and byte 4096 is (1 + 28672 + 1) mod 256 = 2.
    for (size_t i = 0; i < count; ++i) out[i] = uint8_t(seed + i * 7 + i / 4096);
    return out;
}

vlfs::HostFile hostFile(const std::string& path, const Bytes& data, uint32_t flags) {
    vlfs::HostFile f;
    f.path = path;
    f.data = data;
    f.flags = flags;
    return f;
}

Bytes buildImage(const std::vector<vlfs::HostFile>& files) {
    Bytes out;
    // EXPECT rather than ASSERT, so the test goes on after a refusal and the caller gets whatever
    // the builder left in out.
    EXPECT_TRUE(vlfs::build_image_from_files(files, &out));
    return out;
}

std::string contents(const char* path) {
    uint8_t* data = nullptr;
    uint64_t size = 0;
    if (!vlfs_read_entire_file(path, &data, &size)) return "<none>";
    // The buffer handed back belongs to the caller, so the text is copied out before std::free.
    std::string text(reinterpret_cast<char*>(data), size_t(size));
    std::free(data);
    return text;
}

// A copy, so later changes through the flat interface leave it as it was.
Bytes currentImage() { return Bytes(vlfs_image_data(), vlfs_image_data() + vlfs_image_size()); }

Bytes bytesOf(const MountedFile& file) { return Bytes(file.bytes(), file.bytes() + file.size()); }

void putFile(FileMap& files, std::string_view key, const Bytes& data, uint32_t flags) {
    MountedFile& file = files.entryOf(key);
    file.adoptBytes(vlfs_mounted::copyOfBytes(data.data(), data.size()), data.size());
    file.flags = flags;
}

MountedFile& fileAt(const FileMap& files, std::string_view key) {
    MountedFile* file = files.find(key);
    // Throwing names the missing key and fails the test instead of dereferencing null.
    if (file == nullptr) throw std::out_of_range("no file " + std::string(key));
    return *file;
}

FileCopies copiesOf(const FileMap& files) {
    FileCopies copies;
    // Keyed by name, with each file's bytes copied, so the copies stay valid after the map is
    // gone.
    files.forEach([&](const MountedFile& f) { copies[std::string(f.name())] = {bytesOf(f), f.flags}; });
    return copies;
}

FileCopies filesOfImage(const Bytes& image) {
    MountedState decoded;
    // decoded lives only in this call, which is why its files are copied out before it is
    // destroyed.
    EXPECT_TRUE(vlfs_mounted::loadMountedState(image.data(), image.size(), false, &decoded))
        << "image does not mount";
    return copiesOf(decoded.files);
}

FileCopies imageFiles() { return filesOfImage(currentImage()); }

uint32_t word(const Bytes& image, uint64_t offset) {
    // Little-endian: the bytes 04 03 02 01 give 0x01020304. at() throws on an image too short for
    // the word.
    return uint32_t(image.at(offset)) | uint32_t(image.at(offset + 1)) << 8 |
           uint32_t(image.at(offset + 2)) << 16 | uint32_t(image.at(offset + 3)) << 24;
}

void setWord(Bytes* image, uint64_t offset, uint32_t value) {
    // Low byte first, the inverse of word.
    for (int i = 0; i < 4; ++i) image->at(offset + i) = uint8_t(value >> (8 * i));
}

RawImage::RawImage(uint32_t blockSize_, uint32_t blocksPerCluster, uint32_t tableStart, uint32_t tableBlocks,
                   uint32_t directoryStart, uint32_t directoryBlocks, uint32_t dataStart,
                   uint32_t clusterCount, uint32_t fileCount, uint64_t totalBytes)
    : bytes(totalBytes), blockSize(blockSize_) {
    // The vector starts zero-filled, so every field not set here stays zero; totalBytes below 48
    // makes the later setWord calls throw.
    std::memcpy(bytes.data(), "VLFS32\0\0", 8);
    setWord(&bytes, sb::kVersion, 1);
    setWord(&bytes, sb::kBlockSize, blockSize);
    setWord(&bytes, sb::kBlocksPerCluster, blocksPerCluster);
    setWord(&bytes, sb::kAllocTableStart, tableStart);
    setWord(&bytes, sb::kAllocTableBlocks, tableBlocks);
    setWord(&bytes, sb::kDirectoryStart, directoryStart);
    setWord(&bytes, sb::kDirectoryBlocks, directoryBlocks);
    setWord(&bytes, sb::kDataStart, dataStart);
    setWord(&bytes, sb::kClusterCount, clusterCount);
    setWord(&bytes, sb::kFileCount, fileCount);
}

void RawImage::setEntry(uint32_t index, const std::string& name, uint32_t firstCluster, uint32_t size,
                        uint32_t flags) {
    // Entries are 256 bytes each from the directory's first block: block size 512, directory start
    // 3 and index 2 give 1536 + 512 = 2048. The name takes bytes 0 to 239, zero-padded, and a
    // 240-byte name has no terminating zero.
    const uint64_t at = uint64_t(word(bytes, sb::kDirectoryStart)) * blockSize + 256ull * index;
    std::memset(&bytes.at(at), 0, 256);
    std::memcpy(&bytes.at(at), name.data(), std::min<size_t>(name.size(), 240));
    setWord(&bytes, at + 240, firstCluster);
    setWord(&bytes, at + 244, size);
    setWord(&bytes, at + 248, flags);
}

void RawImage::setLink(uint32_t cluster, uint32_t next) {
    // One four-byte link per cluster from the table's first block, indexed by cluster number.
    setWord(&bytes, uint64_t(word(bytes, sb::kAllocTableStart)) * blockSize + 4ull * cluster, next);
}

void RawImage::setClusterBytes(uint32_t cluster, const Bytes& data) {
    const uint64_t clusterLength = uint64_t(blockSize) * word(bytes, sb::kBlocksPerCluster);
    // Cluster 2 is the first in the data area: block size 512, two blocks per cluster, data start
    // 10 and cluster 4 give 5120 + 2 × 1024 = 7168. Data shorter than a cluster leaves the rest as
    // it was.
    const uint64_t at = uint64_t(word(bytes, sb::kDataStart)) * blockSize + (cluster - 2) * clusterLength;
    std::memcpy(&bytes.at(at), data.data(), data.size());
}
