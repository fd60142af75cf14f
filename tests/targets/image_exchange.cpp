// Moves images between builds of the library for hosts of either byte order.
// Both commands go through the same fixed set of cases, each a list of files
// and a fixed series of changes made through the flat interface:
//
//   image_exchange write DIR   builds every case's image into DIR/<case>.vlfs,
//                              mounts it, makes the changes and exports the
//                              rebuilt image to DIR/<case>.changed.vlfs
//   image_exchange read DIR    takes the images another build wrote to DIR:
//                              each must equal this build's own image byte for
//                              byte, mount with every file intact, give the
//                              same exported image after the same changes, and
//                              mount again with the changed files
//
// tests/targets/bigendian.sh runs "write" in a little-endian and a big-endian
// build, compares the two directories, and has each build "read" the other's.
// Exits 0 when every check held, 1 on the first failure (named on stderr),
// 2 on bad usage.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "vlfs.h"
#include "vlfs_host.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using Files = std::map<std::string, Bytes>;

struct Case {
    const char* name;
    std::vector<vlfs::HostFile> files;
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "image_exchange: %s\n", what.c_str());
    std::exit(1);
}

// Bytes that differ from cluster to cluster and from seed to seed.
Bytes pattern(size_t count, uint32_t seed) {
    Bytes bytes(count);
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = uint8_t(state >> 16);
    }
    return bytes;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The cases: the three-file example of the format description, the empty
// image, files at cluster boundaries, a longest name, a chain long enough for
// a two-block allocation table, and many files with attribute words whose
// four bytes all differ (so a swapped word shows) in a bootstrap-first order.
std::vector<Case> cases() {
    std::vector<Case> all;
    all.push_back(
        {"example",
         {{"a.txt", {}, 0}, {"baremetal/kernel", pattern(5000, 3), 0}, {"docs/x", text("0123456789"), 0}}});
    all.push_back({"empty", {}});
    all.push_back(
        {"cluster_edges",
         {{"one", pattern(1, 4), 0}, {"f4096", pattern(4096, 5), 0}, {"f4097", pattern(4097, 6), 0}}});
    all.push_back(
        {"long_name", {{std::string(200, 'n') + "/" + std::string(38, 'm'), pattern(300, 7), 0x01020304u}}});
    all.push_back({"long_chain", {{"big.bin", pattern(700000, 8), 0}, {"small.txt", text("tail\n"), 0}}});
    Case many{"many", {}};
    for (uint32_t i = 0; i < 300; ++i) {
        const std::string path = "dir" + std::to_string(i % 7) + "/sub" + std::to_string(i % 3) + "/file" +
                                 std::to_string(i) + ".bin";
        many.files.push_back({path, pattern((i * 37) % 5000, i), 0x11223344u + i});
    }
    many.files.push_back({"baremetal/boot.cfg", text("boot=1\n"), 0xA0B0C0D0u});
    all.push_back(many);
    return all;
}

// The files of `c` by path.
Files filesOf(const Case& c) {
    Files files;
    for (const vlfs::HostFile& f : c.files) files[f.path] = f.data;
    return files;
}

// The changes every build makes to a mounted case, mirrored into `files`:
// a new file over a cluster long, an append to the middle file, the first
// file removed and the last one moved into another directory.
void changeFiles(Files* files) {
    const Bytes slot = pattern(9000, 99);
    if (!vlfs_write_entire_file("save/slot1.bin", slot.data(), slot.size()))
        fail("writing save/slot1.bin failed");
    (*files)["save/slot1.bin"] = slot;
    if (files->size() >= 3) {
        auto middle = std::next(files->begin(), std::ptrdiff_t(files->size() / 2));
        VLFSFile* stream = vlfs_fopen(middle->first.c_str(), "a");
        const Bytes more = text("appended\n");
        if (stream == nullptr || vlfs_fwrite(more.data(), 1, more.size(), stream) != more.size() ||
            vlfs_fclose(stream) != 0) {
            fail("appending to " + middle->first + " failed");
        }
        middle->second.insert(middle->second.end(), more.begin(), more.end());
    }
    if (files->size() >= 2) {
        const std::string first = files->begin()->first;
        if (vlfs_remove(first.c_str()) != 0) fail("removing " + first + " failed");
        files->erase(first);
        const std::string last = files->rbegin()->first;
        const std::string moved = "moved/" + last.substr(last.size() > 200 ? 201 : 0);
        if (vlfs_rename(last.c_str(), moved.c_str()) != 0) fail("renaming " + last + " failed");
        Bytes data = files->at(last);
        files->erase(last);
        (*files)[moved] = data;
    }
}

uint32_t littleEndianWord(const Bytes& image, size_t at) {
    if (image.size() < at + 4) fail("an image shorter than its superblock");
    return uint32_t(image[at]) | uint32_t(image[at + 1]) << 8 | uint32_t(image[at + 2]) << 16 |
           uint32_t(image[at + 3]) << 24;
}

// Checks that the mounted file system holds exactly `files`: each one's bytes,
// and as many entries in the image as there are files.
void checkMounted(const Files& files, const std::string& where) {
    for (const auto& [path, data] : files) {
        uint8_t* read = nullptr;
        uint64_t size = 0;
        if (!vlfs_read_entire_file(path.c_str(), &read, &size)) fail(where + ": " + path + " is missing");
        const bool same = size == data.size() && (size == 0 || std::equal(data.begin(), data.end(), read));
        std::free(read);
        if (!same) fail(where + ": " + path + " holds other bytes");
    }
    const Bytes image(vlfs_image_data(), vlfs_image_data() + vlfs_image_size());
    if (littleEndianWord(image, 44) != files.size())
        fail(where + ": the image holds another number of files");
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out.flush()) fail("cannot write " + path);
}

Bytes build(const Case& c) {
    Bytes image;
    if (!vlfs::build_image_from_files(c.files, &image))
        fail(std::string(c.name) + ": the builder refused it");
    return image;
}

void mount(const Bytes& image, const std::string& where) {
    if (!vlfs_mount_image(image.data(), image.size())) fail(where + " does not mount");
}

void writeCase(const Case& c, const std::string& dir) {
    const std::string base = dir + "/" + c.name;
    const Bytes image = build(c);
    writeFile(base + ".vlfs", image);
    mount(image, base + ".vlfs");
    Files files = filesOf(c);
    changeFiles(&files);
    if (!vlfs_export_image((base + ".changed.vlfs").c_str()))
        fail("exporting " + base + ".changed.vlfs failed");
}

void readCase(const Case& c, const std::string& dir) {
    const std::string base = dir + "/" + c.name;
    const Bytes theirs = readFile(base + ".vlfs");
    if (theirs != build(c)) fail(base + ".vlfs differs from this build's image of the same files");
    mount(theirs, base + ".vlfs");
    Files files = filesOf(c);
    checkMounted(files, base + ".vlfs");
    if (!std::equal(theirs.begin(), theirs.end(), vlfs_image_data()) || vlfs_image_size() != theirs.size()) {
        fail(base + ".vlfs: the mounted image bytes differ from the file's");
    }
    changeFiles(&files);
    checkMounted(files, base + ".vlfs after the changes");
    const Bytes theirsChanged = readFile(base + ".changed.vlfs");
    const Bytes ours(vlfs_image_data(), vlfs_image_data() + vlfs_image_size());
    if (theirsChanged != ours)
        fail(base + ".changed.vlfs differs from this build's image after the same changes");
    mount(theirsChanged, base + ".changed.vlfs");
    checkMounted(files, base + ".changed.vlfs");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc == 3 ? argv[1] : "";
    if (command != "write" && command != "read") {
        std::fprintf(stderr, "usage: image_exchange write|read DIR\n");
        return 2;
    }
    for (const Case& c : cases()) {
        if (command == "write") {
            writeCase(c, argv[2]);
        } else {
            readCase(c, argv[2]);
        }
        std::printf("%s %s: ok\n", command.c_str(), c.name);
    }
    vlfs_unmount();
    return 0;
}
