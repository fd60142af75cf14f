// vlfs extract IMAGE DIR [--force]: every file of the image written below
// DIR under its image path, never outside it.
#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "command.h"
#include "extract_fs.h"
#include "image_file.h"
#include "json.h"
#include "report.h"
#include "vlfs.h"

namespace vlfs_tool {

namespace {

struct ExtractOptions {
    std::string image;
    std::string dir;
    bool force = false;
};

// "DIR/sub/file" for messages, without doubling a separator DIR ends with.
std::string below(const std::string& dir, const std::string& path) {
    return dir + (!dir.empty() && dir.back() == '/' ? "" : "/") + path;
}

// Goes on past a file that cannot be written, so one problem does not hide
// the next; the status says whether every file was written.
int extract(const ExtractOptions& o) {
    std::vector<uint8_t> bytes;
    vlfs::ImageInfo info;
    if (!inspectImageFile(o.image, &bytes, &info) || !mountImageBytes(o.image, bytes)) return 1;
    std::vector<uint8_t>().swap(bytes);
    const int root = openExtractRoot(o.dir);
    if (root < 0) return fail(o.dir, systemMessage(errno));
    int status = 0;
    for (const vlfs::ImageEntry& entry : info.entries) {
        if (!entry.served) continue;
        uint8_t* data = nullptr;
        uint64_t size = 0;
        // Names come from the image: escaped before they reach a terminal.
        if (!vlfs_read_entire_file(entry.path.c_str(), &data, &size)) {
            status =
                fail(terminalText(below(o.dir, entry.path)), "cannot be read from the image; not extracted");
            continue;
        }
        ExtractError error;
        if (!writeBelow(root, entry.path, data, size, o.force, &error))
            status = fail(terminalText(below(o.dir, error.file)), error.cause);
        std::free(data);
    }
    close(root);
    return status;
}

}  // namespace

Command addExtractCommand(CLI::App& app) {
    auto o = std::make_shared<ExtractOptions>();
    CLI::App* sub = app.add_subcommand("extract", "Write every file of IMAGE below DIR under its image path");
    sub->add_option("IMAGE", o->image, "Image file")->required();
    sub->add_option("DIR", o->dir, "Directory to write into; created when missing")->required();
    sub->add_flag("-f,--force", o->force,
                  "Replace files that already exist (symbolic links are never followed)");
    return {sub, [o] { return extract(*o); }};
}

}  // namespace vlfs_tool
