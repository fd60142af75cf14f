// Packs a host directory into an image, mounts it, and lists every file with
// its size and first bytes, read back through the flat interface.
//
//   pack_and_list <directory>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vlfs.h"
#include "vlfs_host.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> image;
    std::vector<std::string> paths;
    if (!vlfs::build_image_from_directory(argv[1], &image, &paths)) {
        std::fprintf(stderr, "cannot image %s\n", argv[1]);
        return 1;
    }
    if (!vlfs_mount_image(image.data(), image.size())) {
        std::fprintf(stderr, "the image does not mount\n");
        return 1;
    }
    std::printf("image of %s: %zu files, %llu bytes\n", argv[1], paths.size(),
                static_cast<unsigned long long>(vlfs_image_size()));
    for (const std::string& path : paths) {
        uint8_t* data = nullptr;
        uint64_t size = 0;
        if (!vlfs_read_entire_file(path.c_str(), &data, &size)) {
            std::fprintf(stderr, "cannot read %s back\n", path.c_str());
            return 1;
        }
        std::printf("%8llu  %s\n", static_cast<unsigned long long>(size), path.c_str());
        std::free(data);
    }
    return 0;
}
