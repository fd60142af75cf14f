// Scaling: the cost per file of building and of mounting images of 1,000 to
// 1,000,000 files, each against the 10,000-file figure. Files hold 0 to 512
// bytes, so every non-empty file takes one cluster and the 1,000,000-file
// image stays near 4.2 GB. All sizes are timed round by round, interleaved,
// so a change in the machine's load during the run hits every size alike.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixtures.h"
#include "rows.h"
#include "vlfs.h"

namespace bench {

namespace {

// One size: its files, their image, and the samples taken so far.
struct Size {
    size_t count;
    std::vector<vlfs::HostFile> files;
    Bytes image;
    std::vector<double> buildNs, mountNs;  // per file, one per round
};

// Nanoseconds per file of one run of `work` on `count` files.
template <typename Work>
double nsPerFile(size_t count, Work work) {
    returnFreedMemory();
    const double start = nowMs();
    work();
    return (nowMs() - start) * 1e6 / double(count);
}

// One build and one mount of `size`, each recorded per file.
void timeRound(Size& size) {
    Bytes out;
    size.buildNs.push_back(nsPerFile(size.count, [&] {
        if (!vlfs::build_image_from_files(size.files, &out)) std::exit(2);
    }));
    Bytes().swap(out);
    size.mountNs.push_back(nsPerFile(size.count, [&] {
        if (!vlfs_mount_image(size.image.data(), size.image.size())) std::exit(2);
    }));
    vlfs_unmount();
}

// The row "`what`, `count` files" against the 10,000-file figure.
void scalingRow(const char* label, const char* what, size_t count, double perFile, double reference) {
    Result r;
    std::string digits = std::to_string(count);
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    r.row = std::string(what) + ", " + digits + " files: time per file";
    r.comparison = "the same per file at 10,000 files";
    r.library = perFile;
    r.reference = reference;
    r.unit = "ns/file";
    r.target = 1.5;
    const std::string size =
        count % 1000000 == 0 ? std::to_string(count / 1000000) + "M" : std::to_string(count / 1000) + "k";
    record(std::string(label) + " " + size, r);
}

}  // namespace

void runScalingRows(const Options& options) {
    std::vector<Size> sizes;
    for (size_t count : {size_t(1000), size_t(10000), size_t(100000), size_t(1000000)}) {
        if (options.quick && count > 100000) continue;
        Size s;
        s.count = count;
        s.files = smallFileSet(count, 512, 3);
        s.image = imageOf(s.files);
        sizes.push_back(std::move(s));
    }
    // One untimed round first, as for every other row.
    for (Size& s : sizes) timeRound(s);
    for (Size& s : sizes) {
        s.buildNs.clear();
        s.mountNs.clear();
    }
    const int rounds = options.rounds(7);
    for (int i = 0; i < rounds; ++i) {
        for (Size& s : sizes) timeRound(s);
    }
    const Size& base = sizes[1];
    const double buildBase = median(base.buildNs), mountBase = median(base.mountNs);
    std::printf("10,000 files: build %.0f ns/file, mount %.0f ns/file\n", buildBase, mountBase);
    for (const Size& s : sizes) {
        if (s.count == base.count) continue;
        scalingRow("scale build", "scaling: build_image_from_files", s.count, median(s.buildNs), buildBase);
        scalingRow("scale mount", "scaling: vlfs_mount_image", s.count, median(s.mountNs), mountBase);
    }
}

}  // namespace bench
