// vlfs check IMAGE: exit 0 when the image mounts, otherwise say why.
#include <cstdio>
#include <memory>

#include "command.h"
#include "image_file.h"

namespace vlfs_tool {

namespace {

struct CheckOptions {
    std::string image;
    bool quiet = false;
};

// Runs the loader over the file; the reason for a rejection is its own.
int check(const CheckOptions& o) {
    std::vector<uint8_t> bytes;
    vlfs::ImageInfo info;
    if (!inspectImageFile(o.image, &bytes, &info)) return 1;
    size_t files = 0;
    for (const vlfs::ImageEntry& e : info.entries) files += e.served ? 1 : 0;
    if (!o.quiet) std::printf("%s: ok, %zu files, %zu bytes\n", o.image.c_str(), files, bytes.size());
    return 0;
}

}  // namespace

Command addCheckCommand(CLI::App& app) {
    auto o = std::make_shared<CheckOptions>();
    CLI::App* sub =
        app.add_subcommand("check", "Check that IMAGE mounts; otherwise say which check fails and why");
    sub->add_option("IMAGE", o->image, "Image file")->required();
    sub->add_flag("-q,--quiet", o->quiet, "Print nothing when the image is valid");
    return {sub, [o] { return check(*o); }};
}

}  // namespace vlfs_tool
