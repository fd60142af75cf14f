// vlfs rm IMAGE PATH: remove a file from an image file.
#include <errno.h>

#include <memory>

#include "command.h"
#include "image_file.h"
#include "report.h"
#include "vlfs.h"

namespace vlfs_tool {

namespace {

struct RmOptions {
    std::string image;
    std::string path;
};

// Removes through the flat interface, then saves the rebuilt image.
int rm(const RmOptions& o) {
    if (!mountImageFile(o.image)) return 1;
    errno = 0;
    if (vlfs_remove(o.path.c_str()) != 0) {
        if (errno == ENOENT) return fail(o.image, o.path + ": no such file in the image");
        return fail(o.image, o.path + ": the image cannot be rebuilt without it");
    }
    return exportImageFile(o.image) ? 0 : 1;
}

}  // namespace

Command addRmCommand(CLI::App& app) {
    auto o = std::make_shared<RmOptions>();
    CLI::App* sub = app.add_subcommand("rm", "Remove the file PATH from the image file IMAGE");
    sub->add_option("IMAGE", o->image, "Image file, changed in place")->required();
    sub->add_option("PATH", o->path, "Path of the file in the image")->required();
    return {sub, [o] { return rm(*o); }};
}

}  // namespace vlfs_tool
