// vlfs diff A B: which files only one image holds and which the two hold
// differently. The images are checked by the loader and their files read in
// place, never mounted or copied; bytes are compared only where sizes and
// flags agree.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "command.h"
#include "image_file.h"
#include "json.h"
#include "report.h"

namespace vlfs_tool {

namespace {

constexpr int kDiffer = 1;
constexpr int kTrouble = 2;  // diff(1)'s status for bad input: 1 means the images differ

struct DiffOptions {
    std::string a;
    std::string b;
    bool json = false;
};

// One image read for comparison: its bytes, and its files by path.
struct ReadImage {
    std::vector<uint8_t> bytes;
    std::map<std::string, const vlfs::ImageFileBytes*> byPath;  // bytewise order
    std::vector<vlfs::ImageFileBytes> files;
};

// Reads and checks the image file at `path`. Reports why and returns false
// when it cannot be read or is no valid image.
bool readForDiff(const std::string& path, ReadImage* out) {
    if (!readImageFile(path, &out->bytes)) return false;
    std::string reason;
    if (!vlfs::read_image_files(out->bytes, &out->files, &reason)) {
        fail(path, invalidImage(reason));
        return false;
    }
    for (const vlfs::ImageFileBytes& f : out->files) out->byPath[f.path] = &f;
    return true;
}

// The offset of the first byte where two files of equal size differ, or
// their size when none does. Their pieces need not line up. Call it only for
// files of equal size.
uint64_t firstDifference(const vlfs::ImageFileBytes& a, const vlfs::ImageFileBytes& b) {
    size_t i = 0, j = 0;
    uint64_t inA = 0, inB = 0, offset = 0;  // bytes used of the current pieces
    while (i < a.pieces.size() && j < b.pieces.size()) {
        const vlfs::ImageBytes& pa = a.pieces[i];
        const vlfs::ImageBytes& pb = b.pieces[j];
        const uint64_t n = std::min(pa.size - inA, pb.size - inB);
        if (std::memcmp(pa.data + inA, pb.data + inB, size_t(n)) != 0) {
            uint64_t k = 0;
            while (pa.data[inA + k] == pb.data[inB + k]) ++k;
            return offset + k;
        }
        offset += n;
        inA += n;
        inB += n;
        if (inA == pa.size) ++i, inA = 0;
        if (inB == pb.size) ++j, inB = 0;
    }
    return offset;
}

// A file both images hold, with what differs.
struct Change {
    const vlfs::ImageFileBytes* a;
    const vlfs::ImageFileBytes* b;
    bool bytesDiffer = false;  // only looked at when size and flags agree
    uint64_t firstDifference = 0;
};

struct Differences {
    std::vector<std::string> onlyA, onlyB;
    std::vector<Change> changed;
    bool none() const { return onlyA.empty() && onlyB.empty() && changed.empty(); }
};

// Sorts the files of both images into the three kinds; bytes are compared
// only where sizes and flags agree. Call it once both images are read.
Differences compare(const ReadImage& a, const ReadImage& b) {
    Differences d;
    for (const auto& [path, fa] : a.byPath) {
        const auto it = b.byPath.find(path);
        if (it == b.byPath.end()) {
            d.onlyA.push_back(path);
            continue;
        }
        const vlfs::ImageFileBytes* fb = it->second;
        Change change{fa, fb};
        if (fa->size == fb->size && fa->flags == fb->flags) {
            change.firstDifference = firstDifference(*fa, *fb);
            if (change.firstDifference == fa->size) continue;
            change.bytesDiffer = true;
        }
        d.changed.push_back(change);
    }
    for (const auto& entry : b.byPath) {
        if (a.byPath.count(entry.first) == 0) d.onlyB.push_back(entry.first);
    }
    return d;
}

// "size 10 -> 12, flags 0x00000000 -> 0x00000001" or "bytes differ from
// offset 5": what the text listing says of a changed file.
std::string describe(const Change& c) {
    char text[128];
    if (c.bytesDiffer) {
        std::snprintf(text, sizeof text, "bytes differ from offset %" PRIu64, c.firstDifference);
        return text;
    }
    std::string out;
    if (c.a->size != c.b->size) {
        std::snprintf(text, sizeof text, "size %" PRIu32 " -> %" PRIu32, c.a->size, c.b->size);
        out = text;
    }
    if (c.a->flags != c.b->flags) {
        std::snprintf(text, sizeof text, "flags 0x%08" PRIx32 " -> 0x%08" PRIx32, c.a->flags, c.b->flags);
        out += (out.empty() ? "" : ", ") + std::string(text);
    }
    return out;
}

// Every difference in path order: "- path" only in A, "+ path" only in B,
// "M path (what)" changed.
void printText(const Differences& d) {
    std::map<std::string, std::string> lines;
    for (const std::string& p : d.onlyA) lines[p] = "- " + p;
    for (const std::string& p : d.onlyB) lines[p] = "+ " + p;
    for (const Change& c : d.changed) lines[c.a->path] = "M " + c.a->path + " (" + describe(c) + ")";
    for (const auto& entry : lines) std::printf("%s\n", entry.second.c_str());
}

// `paths` as a JSON array of strings.
std::string jsonPaths(const std::vector<std::string>& paths) {
    std::string out = "[";
    for (size_t i = 0; i < paths.size(); ++i) out += (i == 0 ? "" : ", ") + jsonString(paths[i]);
    return out + "]";
}

// The --json listing: both paths, whether the images are equal, and the
// three kinds, changed files with every field.
void printJson(const DiffOptions& o, const Differences& d) {
    std::printf("{\"a\": %s, \"b\": %s, \"equal\": %s,\n", jsonString(o.a).c_str(), jsonString(o.b).c_str(),
                d.none() ? "true" : "false");
    std::printf(" \"only_in_a\": %s,\n \"only_in_b\": %s,\n \"changed\": [", jsonPaths(d.onlyA).c_str(),
                jsonPaths(d.onlyB).c_str());
    const char* separator = "\n";
    for (const Change& c : d.changed) {
        std::printf("%s  {\"path\": %s, \"size_a\": %" PRIu32 ", \"size_b\": %" PRIu32
                    ", \"flags_a\": %" PRIu32 ", \"flags_b\": %" PRIu32 ", \"first_difference\": ",
                    separator, jsonString(c.a->path).c_str(), c.a->size, c.b->size, c.a->flags, c.b->flags);
        if (c.bytesDiffer) {
            std::printf("%" PRIu64 "}", c.firstDifference);
        } else {
            std::printf("null}");
        }
        separator = ",\n";
    }
    std::printf("%s]}\n", d.changed.empty() ? "" : "\n");
}

// Runs the comparison; returns the exit status.
int diff(const DiffOptions& o) {
    ReadImage a, b;
    if (!readForDiff(o.a, &a) || !readForDiff(o.b, &b)) return kTrouble;
    const Differences d = compare(a, b);
    if (o.json) {
        printJson(o, d);
    } else {
        printText(d);
    }
    return d.none() ? 0 : kDiffer;
}

}  // namespace

Command addDiffCommand(CLI::App& app) {
    auto o = std::make_shared<DiffOptions>();
    CLI::App* sub = app.add_subcommand(
        "diff", "Compare the files of images A and B; exit 0 when equal, 1 when they differ, 2 on bad input");
    sub->add_option("A", o->a, "First image file")->required();
    sub->add_option("B", o->b, "Second image file")->required();
    sub->add_flag("--json", o->json, "Print the differences as JSON");
    return {sub, [o] { return diff(*o); }};
}

}  // namespace vlfs_tool
