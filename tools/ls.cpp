// vlfs ls IMAGE [-l] [--json]: the files an image serves, in directory order.
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "command.h"
#include "image_file.h"
#include "json.h"

namespace vlfs_tool {

namespace {

struct LsOptions {
    std::string image;
    bool long_ = false;
    bool json = false;
};

// Digits of the widest value, so the columns of -l line up.
int widthOf(uint64_t widest) { return int(std::to_string(widest).size()); }

// The -l listing: size, flags, first cluster and path (escaped for the
// terminal), one file a line.
void printLong(const std::vector<vlfs::ImageEntry>& files) {
    uint64_t widestSize = 0, widestCluster = 0;
    for (const vlfs::ImageEntry& f : files) {
        widestSize = std::max<uint64_t>(widestSize, f.size);
        widestCluster = std::max<uint64_t>(widestCluster, f.firstCluster);
    }
    const int sizeWidth = widthOf(widestSize), clusterWidth = widthOf(widestCluster);
    for (const vlfs::ImageEntry& f : files) {
        std::printf("%*" PRIu32 "  0x%08" PRIx32 "  %*" PRIu32 "  %s\n", sizeWidth, f.size, f.flags,
                    clusterWidth, f.firstCluster, terminalText(f.path).c_str());
    }
}

// One object per file; a path that is not UTF-8 also comes as hex bytes.
void printJson(const std::string& image, const std::vector<vlfs::ImageEntry>& files) {
    std::printf("{\"image\": %s, \"files\": [", jsonString(image).c_str());
    const char* separator = "\n";
    for (const vlfs::ImageEntry& f : files) {
        std::printf("%s  {\"path\": %s, ", separator, jsonString(f.path).c_str());
        if (!isUtf8(f.path)) std::printf("\"path_hex\": \"%s\", ", hexBytes(f.path).c_str());
        std::printf("\"size\": %" PRIu32 ", \"flags\": %" PRIu32 ", \"first_cluster\": %" PRIu32 "}", f.size,
                    f.flags, f.firstCluster);
        separator = ",\n";
    }
    std::printf("%s]}\n", files.empty() ? "" : "\n");
}

// Lists what a mount of the image would serve, in directory order.
int ls(const LsOptions& o) {
    std::vector<uint8_t> bytes;
    vlfs::ImageInfo info;
    if (!inspectImageFile(o.image, &bytes, &info)) return 1;
    std::vector<vlfs::ImageEntry> files;
    for (const vlfs::ImageEntry& e : info.entries) {
        if (e.served) files.push_back(e);
    }
    if (o.json) {
        printJson(o.image, files);
    } else if (o.long_) {
        printLong(files);
    } else {
        for (const vlfs::ImageEntry& f : files) std::printf("%s\n", terminalText(f.path).c_str());
    }
    return 0;
}

}  // namespace

Command addLsCommand(CLI::App& app) {
    auto o = std::make_shared<LsOptions>();
    CLI::App* sub = app.add_subcommand("ls", "List the files of IMAGE in directory order");
    sub->add_option("IMAGE", o->image, "Image file")->required();
    sub->add_flag("-l,--long", o->long_, "Also show size, flags and first cluster");
    sub->add_flag("--json", o->json, "Print the listing as JSON, with every field");
    return {sub, [o] { return ls(*o); }};
}

}  // namespace vlfs_tool
