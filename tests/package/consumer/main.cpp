// Uses the host and flat interfaces of an installed baremetal_files: builds
// an image in memory, checks and mounts it, and reads a file back. With two
// arguments, packs the directory DIR into the image file IMAGE instead.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vlfs.h"
#include "vlfs_host.hpp"

int main(int argc, char** argv) {
    if (argc == 3) return vlfs::write_image_to_path(argv[1], argv[2]) ? 0 : 1;
    vlfs::HostFile file;
    file.path = "hello.txt";
    file.data = {'h', 'i'};
    std::vector<uint8_t> image;
    std::string reason;
    if (!vlfs::build_image_from_files({file}, &image) || !vlfs::check_image(image, &reason) ||
        !vlfs_mount_image(image.data(), image.size())) {
        std::fprintf(stderr, "consumer_cxx: the image does not mount: %s\n", reason.c_str());
        return 1;
    }
    uint8_t* data = nullptr;
    uint64_t size = 0;
    const bool same =
        vlfs_read_entire_file("hello.txt", &data, &size) && size == 2 && std::memcmp(data, "hi", 2) == 0;
    std::free(data);
    return same ? 0 : 1;
}
