// vlfs put IMAGE HOSTFILE PATH: store a host file in an image file.
#include <memory>

#include "command.h"
#include "edit.h"
#include "host_files.h"
#include "image_file.h"
#include "report.h"
#include "vlfs.h"
#include "vlfs_host.hpp"

namespace vlfs_tool {

namespace {

struct PutOptions {
    std::string image;
    std::string hostFile;
    std::string path;
};

// Reads the host file first, so a missing one changes nothing.
int put(const PutOptions& o) {
    std::vector<uint8_t> data;
    std::string cause;
    if (!readWholeFile(o.hostFile, &data, &cause)) return fail(o.hostFile, cause);
    if (!mountImageFile(o.image)) return 1;
    std::string why;
    if (!vlfs::check_image_path(o.path, data.size(), &why)) return fail(o.image, o.path + ": " + why);
    if (!vlfs_write_entire_file(o.path.c_str(), data.data(), data.size()))
        return fail(o.image, cannotStore(o.path));
    return exportImageFile(o.image) ? 0 : 1;
}

}  // namespace

Command addPutCommand(CLI::App& app) {
    auto o = std::make_shared<PutOptions>();
    CLI::App* sub = app.add_subcommand("put", "Store the host file HOSTFILE as PATH in the image file IMAGE");
    sub->add_option("IMAGE", o->image, "Image file, changed in place")->required();
    sub->add_option("HOSTFILE", o->hostFile, "Host file to store")->required();
    sub->add_option("PATH", o->path, "Path of the file in the image; an existing file there is replaced")
        ->required();
    return {sub, [o] { return put(*o); }};
}

}  // namespace vlfs_tool
