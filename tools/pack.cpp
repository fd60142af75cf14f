// vlfs pack DIR IMAGE: the image of every regular file below DIR.
#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "command.h"
#include "image_file.h"
#include "json.h"
#include "pack_diagnose.h"
#include "progress.h"
#include "report.h"
#include "vlfs_host.hpp"

namespace vlfs_tool {

namespace {

struct PackOptions {
    std::string dir;
    std::string image;
    bool quiet = false;
    bool noOutsideLinks = false;
};

// Names the cause of a failed pack: a file of DIR when one keeps the
// directory out of an image (what the tool would have met first), else the
// image file, by the error the write left. Call it once, right after the
// failed write, with the errno it left.
int reportPackFailure(const PackOptions& o, int writeError) {
    // A file that changed between the walk and its copy is gone or back to
    // normal by now: the diagnosis cannot find it.
    if (writeError == EAGAIN) return fail(o.dir, "a file changed while it was packed; nothing written");
    const PackProblem problem = diagnosePackFailure(o.dir);
    if (problem.file != o.dir || writeError == 0) return fail(problem.file, problem.cause);
    return fail(o.image, systemMessage(writeError, "cannot be written"));
}

// Packs DIR with the library's image-file writer: the files stream into a
// temporary file beside IMAGE, which replaces IMAGE only once complete. The
// summary reads the image back, which checks what was written.
int pack(const PackOptions& o) {
    struct stat status;
    if (stat(o.dir.c_str(), &status) != 0) return fail(o.dir, systemMessage(errno));
    if (!S_ISDIR(status.st_mode)) return fail(o.dir, "Not a directory");

    ProgressLine progress(!o.quiet, "packing " + o.dir + " into " + o.image);
    errno = 0;
    vlfs::DirectoryImageOptions options;
    options.refuseOutsideLinks = o.noOutsideLinks;
    bool written = false;
    try {
        written = vlfs::write_image_to_path(o.dir, o.image, options);
    } catch (const std::filesystem::filesystem_error& e) {
        if (e.code() != std::errc::cross_device_link) throw;
        return fail(terminalText(e.path1().string()), "symbolic link leads outside " + o.dir);
    }
    const int writeError = errno;
    progress.stop();
    if (!written) return reportPackFailure(o, writeError);
    if (o.quiet) return 0;

    std::vector<uint8_t> bytes;
    vlfs::ImageInfo info;
    if (!inspectImageFile(o.image, &bytes, &info)) return 1;
    // Two host files may share an image path (a link and its target); the
    // image then serves one of them.
    uint64_t files = 0, content = 0;
    for (const vlfs::ImageEntry& entry : info.entries) {
        if (!entry.served) continue;
        ++files;
        content += entry.size;
    }
    std::printf("packed %llu files (%llu bytes) from %s into %s (%llu bytes)\n",
                static_cast<unsigned long long>(files), static_cast<unsigned long long>(content),
                o.dir.c_str(), o.image.c_str(), static_cast<unsigned long long>(info.imageSize));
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
    sub->add_flag("--no-outside-links", o->noOutsideLinks,
                  "Refuse symbolic links whose targets lie outside DIR (by default they are packed)");
    return {sub, [o] { return pack(*o); }};
}

}  // namespace vlfs_tool
