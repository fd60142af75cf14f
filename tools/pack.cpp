// vlfs pack DIR IMAGE: the image of every regular file below DIR.
#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <set>

#include "command.h"
#include "image_file.h"
#include "pack_diagnose.h"
#include "progress.h"
#include "report.h"
#include "vlfs.h"
#include "vlfs_host.hpp"

namespace vlfs_tool {

namespace {

struct PackOptions {
    std::string dir;
    std::string image;
    bool quiet = false;
};

// The length of the mounted file at `path`, read through a stream so that no
// bytes are copied.
uint64_t mountedSize(const std::string& path) {
    VLFSFile* file = vlfs_fopen(path.c_str(), "rb");
    vlfs_fseek(file, 0, VLFS_SEEK_END);
    const int64_t size = vlfs_ftell(file);
    vlfs_fclose(file);
    return size < 0 ? 0 : uint64_t(size);
}

// Builds the image with the library's directory builder, mounts it (which
// checks it) and saves it with the library's export, so an existing IMAGE is
// replaced only by a complete new one.
int pack(const PackOptions& o) {
    struct stat status;
    if (stat(o.dir.c_str(), &status) != 0) return fail(o.dir, systemMessage(errno));
    if (!S_ISDIR(status.st_mode)) return fail(o.dir, "Not a directory");

    ProgressLine progress(!o.quiet, "packing " + o.dir + ": reading files");
    std::vector<uint8_t> image;
    std::vector<std::string> paths;
    if (!vlfs::build_image_from_directory(o.dir, &image, &paths)) {
        progress.stop();
        const PackProblem problem = diagnosePackFailure(o.dir);
        return fail(problem.file, problem.cause);
    }
    const uint64_t imageSize = image.size();
    progress.setTask("packing " + o.dir + ": writing " + o.image);
    if (!mountImageBytes(o.dir, image)) return 1;
    std::vector<uint8_t>().swap(image);  // the mount holds its own copy
    const bool saved = exportImageFile(o.image);
    progress.stop();
    if (!saved) return 1;
    if (o.quiet) return 0;

    // Two host files may share an image path (a link and its target); the
    // image then serves one file.
    const std::set<std::string> files(paths.begin(), paths.end());
    uint64_t bytes = 0;
    for (const std::string& path : files) bytes += mountedSize(path);
    std::printf("packed %zu files (%llu bytes) from %s into %s (%llu bytes)\n", files.size(),
                static_cast<unsigned long long>(bytes), o.dir.c_str(), o.image.c_str(),
                static_cast<unsigned long long>(imageSize));
    return 0;
}

}  // namespace

Command addPackCommand(CLI::App& app) {
    auto o = std::make_shared<PackOptions>();
    CLI::App* sub = app.add_subcommand("pack", "Pack every regular file below DIR into the image file IMAGE");
    sub->add_option("DIR", o->dir, "Directory to pack")->required();
    sub->add_option("IMAGE", o->image, "Image file to write (replaced only once the new one is complete)")
        ->required();
    sub->add_flag("-q,--quiet", o->quiet, "Print nothing but errors");
    return {sub, [o] { return pack(*o); }};
}

}  // namespace vlfs_tool
