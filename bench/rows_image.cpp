// Building, mounting and repacking whole images, against plain copies into
// fresh memory of the bytes each of them has to write.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fixtures.h"
#include "rows.h"
#include "vlfs.h"

namespace bench {

namespace {

// Stops the run when a timed call failed: its time would mean nothing.
void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "%s failed during a benchmark\n", what);
    std::exit(2);
}

// Mounts `image` or stops the run: every row below needs it mounted.
void mountOrDie(const Bytes& image) {
    // Used by repackRow, whose timed writes need an image already mounted.
    check(vlfs_mount_image(image.data(), image.size()), "vlfs_mount_image");
}

// The build row of `files`: the library into an empty vector, against
// `reference`.
void buildRow(const Options& options, const char* label, const char* row, const char* comparison,
              double target, const std::vector<vlfs::HostFile>& files, const Side& reference) {
    // Captured by reference by both lambdas, so the build and its cleanup share this one vector.
    Bytes out;
    Side library;
    library.run = [&] { check(vlfs::build_image_from_files(files, &out), "build_image_from_files"); };
    // Swapping with an empty vector frees the buffer, which clear would keep, so each timed build
    // starts from no capacity.
    library.cleanup = [&] { Bytes().swap(out); };
    record(label, compareTimes(row, comparison, target, options.rounds(9), library, reference));
}

// A mount row of `image` with `mount` (vlfs_mount_image or
// vlfs_mount_image_in_place), against `reference`.
void mountRow(const Options& options, const char* label, const char* row, const char* comparison,
              double target, const Bytes& image, bool (*mount)(const void*, uint64_t),
              const Side& reference) {
    Side library;
    library.run = [&] { check(mount(image.data(), image.size()), "mounting"); };
    // Unmounting after every round makes each timed run a fresh mount.
    library.cleanup = [] { vlfs_unmount(); };
    record(label, compareTimes(row, comparison, target, options.rounds(9), library, reference));
}

// The repack row: rewriting one 1 KiB file of the mounted `image`, against one
// copy of the image's size into fresh memory.
void repackRow(const Options& options, const char* label, const char* row, double target,
               const Bytes& image) {
    // Mounted once for all rounds, untimed; every round rewrites the same path in it, and the
    // library side has no cleanup.
    mountOrDie(image);
    const Bytes save = randomBytes(1024, 99);
    Side library;
    library.run = [&] {
        check(vlfs_write_entire_file("save/slot1.bin", save.data(), save.size()), "vlfs_write_entire_file");
    };
    Fresh copy;
    Side reference;
    // Cleanup releases the block before the next round reassigns copy.
    reference.run = [&] { copy = copyIntoFresh(image.data(), image.size()); };
    reference.cleanup = [&] { copy.release(); };
    record(label, compareTimes(row, "one copy of the image's size into fresh memory", target,
                               options.rounds(9), library, reference));
    // Later rows start with nothing mounted.
    vlfs_unmount();
}

}  // namespace

void runImageRows(const Options& options) {
    const std::vector<vlfs::HostFile> large = largeFileSet();
    const Bytes largeImage = imageOf(large);
    const size_t largeBytes = size_t(contentBytes(large));
    // Shared by several sides; each side's cleanup releases them before another run assigns them,
    // and only one side runs at a time.
    Fresh a, b;
    Side copyLarge;
    copyLarge.run = [&] {
        // All file contents land back to back in one block, the content bytes a build of this set
        // has to write.
        a = Fresh{static_cast<uint8_t*>(std::malloc(largeBytes)), largeBytes};
        size_t at = 0;
        for (const vlfs::HostFile& f : large) {
            copyInPieces(a.bytes + at, f.data.data(), f.data.size());
            at += f.data.size();
        }
    };
    copyLarge.cleanup = [&] { a.release(); };
    // The same side on both ends, so the ratio measures only what the harness itself varies
    // between two identical sides.
    record("A/A copy",
           compareTimes("A/A: one copy of 256 MiB into fresh memory", "the same, timed as the other side",
                        1.2, options.rounds(9), copyLarge, copyLarge));
    // copyLarge serves again as the reference, now for the build.
    buildRow(options, "build 256 MiB", "build: build_image_from_files, 256 MiB in 2,048 files",
             "one copy of 256 MiB into fresh memory", 1.2, large, copyLarge);

    Side twoCopies;
    twoCopies.run = [&] {
        a = copyIntoFresh(largeImage.data(), largeImage.size());
        b = copyIntoFresh(largeImage.data(), largeImage.size());
    };
    twoCopies.cleanup = [&] {
        a.release();
        b.release();
    };
    mountRow(options, "mount 256 MiB", "mount: vlfs_mount_image of the 256 MiB image",
             "two copies of its size into fresh memory", 0.6, largeImage, vlfs_mount_image, twoCopies);
    Side oneCopy;
    oneCopy.run = [&] { a = copyIntoFresh(largeImage.data(), largeImage.size()); };
    oneCopy.cleanup = [&] { a.release(); };
    // An in-place mount must cost at most 2% of one copy of the image.
    mountRow(options, "mount in place 256 MiB", "mount: vlfs_mount_image_in_place of the 256 MiB image",
             "one copy of its size into fresh memory", 0.02, largeImage, vlfs_mount_image_in_place, oneCopy);
    repackRow(options, "repack 256 MiB", "repack: vlfs_write_entire_file of 1 KiB, 256 MiB image", 1.2,
              largeImage);

    // 100,000 files of 0 to 2,048 bytes under seed 1, spread over 1,000 directories.
    const std::vector<vlfs::HostFile> many = smallFileSet(100000, 2048, 1);
    const Bytes manyImage = imageOf(many);
    Side fillImage;
    // Writes the image's size once, the bytes the builder has to produce.
    fillImage.run = [&] { a = fillFresh(manyImage.size()); };
    fillImage.cleanup = [&] { a.release(); };
    buildRow(options, "build 100k files", "build: build_image_from_files, 100,000 files of 0 to 2 KiB",
             "writing the image's size once into fresh memory", 1.5, many, fillImage);

    const size_t manyBytes = size_t(contentBytes(many));
    Side imageAndFiles;
    imageAndFiles.run = [&] {
        a = copyIntoFresh(manyImage.data(), manyImage.size());
        b = Fresh{static_cast<uint8_t*>(std::malloc(manyBytes)), manyBytes};
        size_t at = 0;
        for (const vlfs::HostFile& f : many) {
            // Empty files are skipped: an empty vector's data may be null, and memcpy with a null
            // pointer is undefined even for zero bytes.
            if (!f.data.empty()) std::memcpy(b.bytes + at, f.data.data(), f.data.size());
            at += f.data.size();
        }
    };
    // The same cleanup serves because it releases the same a and b.
    imageAndFiles.cleanup = twoCopies.cleanup;
    mountRow(options, "mount 100k files", "mount: vlfs_mount_image of the 100,000-file image",
             "the image copy plus the files' bytes, into fresh memory", 1.5, manyImage, vlfs_mount_image,
             imageAndFiles);
    // The same 1 KiB repack as above, now on the many-file image with a looser target of 1.5.
    repackRow(options, "repack 100k files", "repack: vlfs_write_entire_file of 1 KiB, 100,000-file image",
              1.5, manyImage);
}

}  // namespace bench
