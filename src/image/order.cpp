#include "image/order.h"

#include <algorithm>
#include <cstring>

namespace vlfs_image {

namespace {

const char kBootPrefix[] = "baremetal/";
const char kAppBootPrefix[] = "Velloran.app/Contents/BareMetal/";

bool hasPrefix(std::string_view s, const char* prefix, size_t length) {
    return s.size() >= length && std::memcmp(s.data(), prefix, length) == 0;
}

// The path's bytes [depth, depth + 8) as a big-endian number, zero-padded
// past its end. Two keys that differ order their paths as the bytes would:
// the first differing byte decides, and a zero of the padding sorts a
// shorter path first.
uint64_t keyAt(const ImageFile& f, size_t depth) {
    uint64_t key = 0;
    for (size_t i = depth; i < depth + 8; ++i) {
        key = key << 8 | (i < f.path.size() ? uint8_t(f.path[i]) : 0);
    }
    return key;
}

void sortFrom(ImageFile* first, ImageFile* last, size_t depth);

// Call for a run of files whose paths agree on their first `depth` bytes
// (counting the padding): orders it by the bytes that follow. When no path of
// the run goes on, the paths are equal but for trailing zero bytes, and the
// shorter comes first.
void sortTies(ImageFile* first, ImageFile* last, size_t depth) {
    bool goesOn = false;
    for (ImageFile* f = first; f != last; ++f) {
        goesOn = goesOn || f->path.size() > depth;
        f->sortKey = keyAt(*f, depth);
    }
    if (goesOn) {
        sortFrom(first, last, depth);
        return;
    }
    std::sort(first, last,
              [](const ImageFile& a, const ImageFile& b) { return a.path.size() < b.path.size(); });
}

// Call for a run whose sortKey holds each path's bytes [depth, depth + 8):
// sorts by key, then each run of equal keys by the bytes after them. Each
// level reads a path once, however many comparisons the sort makes, so
// paths sharing long prefixes (files of one directory) cost few reads of
// memory that is not in the cache.
void sortFrom(ImageFile* first, ImageFile* last, size_t depth) {
    std::sort(first, last, [](const ImageFile& a, const ImageFile& b) { return a.sortKey < b.sortKey; });
    for (ImageFile* run = first; run != last;) {
        ImageFile* end = run + 1;
        while (end != last && end->sortKey == run->sortKey) ++end;
        if (end - run > 1) sortTies(run, end, depth + 8);
        run = end;
    }
}

}  // namespace

bool isBootstrapPath(std::string_view path) {
    return hasPrefix(path, kBootPrefix, sizeof kBootPrefix - 1) ||
           hasPrefix(path, kAppBootPrefix, sizeof kAppBootPrefix - 1);
}

void sortIntoImageOrder(std::vector<ImageFile>& files) {
    for (ImageFile& f : files) f.sortKey = keyAt(f, 0);
    ImageFile* const begin = files.data();
    ImageFile* const boot = std::partition(begin, begin + files.size(),
                                           [](const ImageFile& f) { return isBootstrapPath(f.path); });
    sortFrom(begin, boot, 0);
    sortFrom(boot, begin + files.size(), 0);
}

}  // namespace vlfs_image
