// Shared helpers for the tests: files, built images, and hand-made images
// whose every field a test can set.
#ifndef VLFS_TESTS_TEST_IMAGES_H
#define VLFS_TESTS_TEST_IMAGES_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "mounted/state.h"
#include "vlfs_host.hpp"

using Bytes = std::vector<uint8_t>;
using vlfs_mounted::FileMap;
using vlfs_mounted::gState;
using vlfs_mounted::MountedFile;
using vlfs_mounted::MountedState;

// A file's bytes and flags, copied out of a file map: mounted files may be
// views into an image that a test's scratch state releases.
struct FileCopy {
    Bytes data;
    uint32_t flags = 0;
    bool operator==(const FileCopy& other) const { return data == other.data && flags == other.flags; }
};
using FileCopies = std::unordered_map<std::string, FileCopy>;

// The bytes of a mounted file.
Bytes bytesOf(const MountedFile& file);

FileCopies copiesOf(const FileMap& files);

// Puts a file holding bytes of its own under `key` (a normal path).
void putFile(FileMap& files, std::string_view key, const Bytes& data, uint32_t flags = 0);

// The file under `key`; throws std::out_of_range, failing the test, when
// there is none.
MountedFile& fileAt(const FileMap& files, std::string_view key);

// The files a mount of `image` serves; fails the test when it does not mount.
FileCopies filesOfImage(const Bytes& image);

Bytes bytesOf(const std::string& text);

// `count` bytes of a pattern that differs from cluster to cluster.
Bytes patternBytes(size_t count, uint8_t seed = 1);

vlfs::HostFile hostFile(const std::string& path, const Bytes& data, uint32_t flags = 0);

// The builder's image of `files`; fails the test when the builder refuses.
Bytes buildImage(const std::vector<vlfs::HostFile>& files);

// The whole mounted file at `path`, read through the flat interface, or
// "<none>" when there is none.
std::string contents(const char* path);

// A copy of the mounted image bytes.
Bytes currentImage();

// The files a mount of the current image bytes would serve.
FileCopies imageFiles();

uint32_t word(const Bytes& image, uint64_t offset);
void setWord(Bytes* image, uint64_t offset, uint32_t value);

// Superblock field offsets, for tests that craft images byte by byte.
namespace sb {
constexpr uint64_t kVersion = 8, kBlockSize = 12, kBlocksPerCluster = 16, kAllocTableStart = 20,
                   kAllocTableBlocks = 24, kDirectoryStart = 28, kDirectoryBlocks = 32, kDataStart = 36,
                   kClusterCount = 40, kFileCount = 44;
}

// An image written field by field, without the builder: a superblock with
// the given geometry, then entries and table links placed by the test.
struct RawImage {
    Bytes bytes;
    uint32_t blockSize;
    RawImage(uint32_t blockSize, uint32_t blocksPerCluster, uint32_t tableStart, uint32_t tableBlocks,
             uint32_t directoryStart, uint32_t directoryBlocks, uint32_t dataStart, uint32_t clusterCount,
             uint32_t fileCount, uint64_t totalBytes);
    void setEntry(uint32_t index, const std::string& name, uint32_t firstCluster, uint32_t size,
                  uint32_t flags = 0);
    void setLink(uint32_t cluster, uint32_t next);
    void setClusterBytes(uint32_t cluster, const Bytes& data);
};

#endif  // VLFS_TESTS_TEST_IMAGES_H
