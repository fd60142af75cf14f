// vlfs mv IMAGE OLD NEW: rename a file inside an image file.
#include <errno.h>

#include <memory>

#include "command.h"
#include "edit.h"
#include "image_file.h"
#include "report.h"
#include "vlfs.h"
#include "vlfs_host.hpp"

namespace vlfs_tool {

namespace {

struct MvOptions {
    std::string image;
    std::string oldPath;
    std::string newPath;
};

// Renames through the flat interface, then saves the rebuilt image.
int mv(const MvOptions& o) {
    if (!mountImageFile(o.image)) return 1;
    std::string why;
    // Cleared first so the ENOENT test below sees only what vlfs_rename set, not a value left by
    // mounting.
    errno = 0;
    if (vlfs_rename(o.oldPath.c_str(), o.newPath.c_str()) != 0) {
        if (errno == ENOENT) return fail(o.image, o.oldPath + ": no such file in the image");
        // A failure other than a missing OLD is explained by NEW's path check when that check
        // refuses it; otherwise the generic cannotStore message is given.
        if (!vlfs::check_image_path(o.newPath, 0, &why)) return fail(o.image, o.newPath + ": " + why);
        return fail(o.image, cannotStore(o.newPath));
    }
    return exportImageFile(o.image) ? 0 : 1;
}

}  // namespace

Command addMvCommand(CLI::App& app) {
    // Shared so the options outlive this call: the parser writes into them and the returned
    // closure reads them when the command runs.
    auto o = std::make_shared<MvOptions>();
    CLI::App* sub = app.add_subcommand("mv", "Rename the file OLD of the image file IMAGE to NEW");
    sub->add_option("IMAGE", o->image, "Image file, changed in place")->required();
    sub->add_option("OLD", o->oldPath, "Path of the file in the image")->required();
    sub->add_option("NEW", o->newPath, "Its new path; an existing file there is replaced")->required();
    return {sub, [o] { return mv(*o); }};
}

}  // namespace vlfs_tool
