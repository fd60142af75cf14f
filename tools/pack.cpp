// vlfs pack DIR IMAGE: the image of every regular file below DIR, or of
// those the excluding patterns and the file list select.
#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <vector>

#include "command.h"
#include "host_files.h"
#include "image_file.h"
#include "json.h"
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
    std::vector<std::string> exclude;
    std::vector<std::string> excludeFrom;
    std::string filesFrom;  // empty: walk DIR
};

// The lines of `text` without their line ends; a "\r" before a "\n" goes too.
// Call it on each list file read.
std::vector<std::string> linesOf(const std::vector<uint8_t>& text) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\n') {
            line.push_back(char(text[i]));
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (i < text.size() || !line.empty()) lines.push_back(line);
        line.clear();
    }
    return lines;
}

// Reads a list file, "-" meaning stdin, into `*lines`. Reports the reason
// and returns false when it cannot be read. Call it once per list given.
bool readListFile(const std::string& path, std::vector<std::string>* lines) {
    std::vector<uint8_t> text;
    if (path == "-") {
        const std::string all{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
        text.assign(all.begin(), all.end());
    } else {
        std::string cause;
        if (!readWholeFile(path, &text, &cause)) {
            fail(path, cause);
            return false;
        }
    }
    *lines = linesOf(text);
    return true;
}

// Builds the selection from the options: the patterns given, then those of
// each --exclude-from file (blank lines and "#" comments skipped), and the
// --files-from list (blank lines skipped). Reports and returns false when a
// file cannot be read. Call it once, before the pack.
bool selectionOf(const PackOptions& o, vlfs::DirectorySelection* selection) {
    selection->exclude = o.exclude;
    for (const std::string& path : o.excludeFrom) {
        std::vector<std::string> lines;
        if (!readListFile(path, &lines)) return false;
        for (const std::string& line : lines) {
            if (!line.empty() && line[0] != '#') selection->exclude.push_back(line);
        }
    }
    if (o.filesFrom.empty()) return true;
    selection->onlyListed = true;
    std::vector<std::string> lines;
    if (!readListFile(o.filesFrom, &lines)) return false;
    for (const std::string& line : lines) {
        if (!line.empty()) selection->files.push_back(line);
    }
    return true;
}

// Packs DIR with the library's image-file writer: the files stream into a
// temporary file beside IMAGE, which replaces IMAGE only once complete. The
// summary reads the image back, which checks what was written.
int pack(const PackOptions& o) {
    struct stat status;
    if (stat(o.dir.c_str(), &status) != 0) return fail(o.dir, systemMessage(errno));
    if (!S_ISDIR(status.st_mode)) return fail(o.dir, "Not a directory");
    vlfs::DirectorySelection selection;
    if (!selectionOf(o, &selection)) return 1;
    std::string listed, reason;
    if (!vlfs::check_directory_selection(o.dir, selection, &listed, &reason)) return fail(listed, reason);

    ProgressLine progress(!o.quiet, "packing " + o.dir + " into " + o.image);
    selection.refuseOutsideLinks = o.noOutsideLinks;
    vlfs::DirectoryFailure failure;
    bool written = false;
    try {
        written = vlfs::write_image_to_path(o.dir, selection, o.image, &failure);
    } catch (const std::filesystem::filesystem_error& e) {
        if (e.code() != std::errc::cross_device_link) throw;
        return fail(terminalText(e.path1().string()), "symbolic link leads outside " + o.dir);
    }
    progress.stop();
    if (!written) return fail(failure.path, failure.reason);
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
    sub->add_option("--exclude", o->exclude,
                    "Leave out files matching PATTERN (*, ?, [..]; without \"/\" matched against base names, "
                    "with \"/\" against whole paths; a trailing \"/\" names directories); repeatable")
        ->type_name("PATTERN")
        ->allow_extra_args(false);
    sub->add_option("--exclude-from", o->excludeFrom,
                    "Read excluding patterns from FILE, one a line (\"#\" comments, blank lines skipped)")
        ->type_name("FILE")
        ->allow_extra_args(false);
    sub->add_option("--files-from", o->filesFrom,
                    "Pack exactly the files listed in FILE (\"-\": stdin), one path a line, relative to DIR")
        ->type_name("FILE");
    return {sub, [o] { return pack(*o); }};
}

}  // namespace vlfs_tool
