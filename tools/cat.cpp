// vlfs cat IMAGE PATH: the bytes of one file on stdout, unchanged.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "command.h"
#include "image_file.h"
#include "report.h"
#include "vlfs.h"

namespace vlfs_tool {

namespace {

struct CatOptions {
    std::string image;
    std::string path;
};

// Mounts the image and copies one file to stdout.
int cat(const CatOptions& o) {
    if (!mountImageFile(o.image)) return 1;
    uint8_t* data = nullptr;
    uint64_t size = 0;
    if (!vlfs_read_entire_file(o.path.c_str(), &data, &size))
        return fail(o.image, o.path + ": no such file in the image");
    std::fwrite(data, 1, size, stdout);
    std::free(data);
    return 0;  // a failed write to stdout is reported once it is flushed
}

}  // namespace

Command addCatCommand(CLI::App& app) {
    auto o = std::make_shared<CatOptions>();
    CLI::App* sub = app.add_subcommand("cat", "Write the bytes of the file PATH of IMAGE to stdout");
    sub->add_option("IMAGE", o->image, "Image file")->required();
    sub->add_option("PATH", o->path, "Path of the file in the image")->required();
    return {sub, [o] { return cat(*o); }};
}

}  // namespace vlfs_tool
