// vlfs_host.hpp: the host interface of baremetal_files.
//
// Functions that build "VLFS32" images from files and host directories, and
// that write, load and inspect image files on the build host. An allocation
// failure, and a file-system error met while a directory is walked, pass out
// of the call as exceptions after its temporaries are freed; the calls catch
// nothing of their own (only a failure to start the second copier thread of
// write_image_to_path is absorbed: the copy then runs on one thread).
#ifndef VLFS_HOST_HPP
#define VLFS_HOST_HPP

#include <cstdint>
#include <string>
#include <vector>

// A shared build exports these calls and nothing else of the library.
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

namespace vlfs {

// One file as the image builder takes it.
struct HostFile {
    std::string path;           // image path, stored byte for byte in the entry's name
    std::vector<uint8_t> data;  // the whole contents
    uint32_t flags = 0;         // attribute word, stored unchanged; never interpreted
};

// Builds a complete image of `hostFiles` into `*out`, replacing what it held.
// Files are ordered with the bootstrap paths ("baremetal/...",
// "Velloran.app/Contents/BareMetal/...") first, then by unsigned byte-wise
// comparison of their paths; `hostFiles` itself is not reordered. Paths are
// written as given, not normalised. Returns false, leaving `*out` untouched,
// when `out` is null, a path holds 240 bytes or more, a file holds 4 GiB or
// more, or the files need more clusters than the format can number.
bool build_image_from_files(const std::vector<HostFile>& hostFiles, std::vector<uint8_t>* out);

// Builds the image of every regular file below the host directory `root`,
// each stored under its normalised path relative to `root` (a symbolic link
// to a file is stored under its target's path; links to directories are not
// followed). When `outPaths` is given it receives the image path of every
// file taken, in walk order. Returns false, leaving `*outImage` and
// `*outPaths` untouched, when `root` is missing or not a directory, or a file
// cannot be read whole as the walk measured it (one that changes while it is
// imaged, a pseudo-file whose size is not its length); returns false when the builder refuses the files (then
// `*outPaths` is already filled). A file-system error while walking (a
// directory that cannot be opened) is thrown as std::filesystem_error.
bool build_image_from_directory(const std::string& root, std::vector<uint8_t>* outImage,
                                std::vector<std::string>* outPaths = nullptr);

// Saves the image of `directory`, the bytes build_image_from_directory would
// produce, to the host file `outPath`, which is replaced as
// vlfs_export_image replaces its file (atomically). On POSIX hosts the image
// is never held whole: the walk measures every file, then each file's bytes
// are copied from it straight into the new file (by a second thread too,
// which ends before the call returns); other hosts (Windows) build the image
// in memory from the files as the walk measured them, then save it. An
// earlier image
// file at `outPath` inside `directory` is read as one of the files before it
// is replaced; where `outPath` must be written in place (a device, a pipe, a
// directory that takes no temporary file), the image is built in memory
// first. Every file is stored as the walk measured it, whole, or the call
// fails: a file replaced, written to, grown or shrunk between the walk and
// its copy, one that is no longer a regular file, and a pseudo-file whose
// size is not its length (as in /proc and /sys) make it return false with
// errno EAGAIN (EISDIR for a directory), and no file is ever opened in a way
// that could wait (a pipe put in a file's place). Returns false when the
// directory cannot be imaged or the file cannot be written completely, with
// `outPath` as it was; a walk error is thrown as by
// build_image_from_directory.
bool write_image_to_path(const std::string& directory, const std::string& outPath);

// Which files of a host directory go into its image. The default selection
// takes every regular file, as the overloads without one do.
//
// `exclude` holds shell-style patterns: `*` matches any run of characters,
// `?` any one character, `[abc]`, `[a-z]` and `[!abc]` (or `[^abc]`) one
// character of a set; every other character, `\` included, matches itself,
// and a `[` without its `]` is an ordinary character. A pattern without "/"
// is matched against the base name of each file; one with "/" (a leading one
// too, which anchors "/a.txt" at the top) against the whole image path, from
// its start to its end, and then `*`, `?` and sets never match a "/". A
// pattern ending in "/" names directories instead of files, by the same
// rules ("build/" at any depth, "docs/old/" only there); nothing below such
// a directory is taken, and the walk does not enter it. A file is left out when any pattern matches it or
// one of the directories on its image path.
//
// With `onlyListed`, the walk is replaced by `files`: host paths relative to
// the directory, each of which must name a regular file inside it (a link
// may, when its target lies inside the directory too; it is stored under its
// target's path, as in the walk). The excluding patterns still apply to them.
// A file listed twice is taken once.
//
// With `refuseOutsideLinks`, a symbolic link below the directory whose
// target lies outside it is refused instead of taken: the walk throws
// std::filesystem::filesystem_error with the code
// std::errc::cross_device_link, the link as path1 and the directory as
// path2, and no image is made or written.
struct DirectorySelection {
    std::vector<std::string> exclude;
    bool onlyListed = false;
    std::vector<std::string> files;
    bool refuseOutsideLinks = false;
};

// Why a directory could not be imaged, or its image not saved.
struct DirectoryFailure {
    // The host path involved: a file of the directory, the directory itself,
    // or the image file being written.
    std::string path;
    // One line for a person, such as "4 GiB or larger; an image holds
    // smaller files only" or the system's message for a failed call.
    std::string reason;
};

// As build_image_from_directory above, with only the files `selection`
// takes; with the default selection the two give the same image. Returns
// false as well when a listed file is missing, not a regular file or outside
// `root` (check_directory_selection names it). On failure `*outFailure`
// (when given) says why.
bool build_image_from_directory(const std::string& root, const DirectorySelection& selection,
                                std::vector<uint8_t>* outImage, std::vector<std::string>* outPaths = nullptr,
                                DirectoryFailure* outFailure = nullptr);

// As write_image_to_path above, with only the files `selection` takes, so
// the saved bytes are those of build_image_from_directory with the same
// selection. On failure `*outFailure` (when given) says why: a file of the
// directory that cannot be read or stored, or the image file that cannot be
// written.
bool write_image_to_path(const std::string& directory, const DirectorySelection& selection,
                         const std::string& outPath, DirectoryFailure* outFailure = nullptr);

// Whether a file of `size` bytes can be stored under `path` in an image, the
// path normalised as the mounted file system does. Returns true when it can;
// otherwise false with the reason in `*outReason` (when given): the path
// names no file, its normalised form is longer than an image path can be
// (239 bytes), or the file is 4 GiB or larger. These are the limits that
// make vlfs_write_entire_file, vlfs_rename and every later rebuild fail.
bool check_image_path(const std::string& path, uint64_t size, std::string* outReason);

// Checks the listed files of `selection` against the host directory `root`
// before an image is made of them. Returns true when the selection lists
// nothing or every listed path names a regular file inside `root`. Otherwise
// returns false and stores the first offending path as listed in `*outPath`
// and the cause in `*outReason` (each when given), for example "lies outside
// the directory" or the system's message for a missing file.
bool check_directory_selection(const std::string& root, const DirectorySelection& selection,
                               std::string* outPath, std::string* outReason);

// Reads the image file at `hostPath` and mounts it as vlfs_mount_image does.
// Returns false, leaving the mounted state as it was, when the file cannot be
// read or is not a valid image.
bool load_image_from_path(const std::string& hostPath);

// One directory entry of an image, as the loader read it.
struct ImageEntry {
    std::string path;           // the normalised name; empty when the entry names no file
    uint32_t firstCluster = 0;  // 0 for an empty file
    uint32_t size = 0;          // bytes
    uint32_t flags = 0;
    bool served = false;  // named, and not replaced by a later entry of the same path
};

// What inspect_image read: the superblock's fields and the directory entries.
struct ImageInfo {
    uint64_t imageSize = 0;  // bytes, trailing bytes included
    bool haveSuperblock = false;
    std::string magic;  // all 8 bytes
    uint32_t version = 0, blockSize = 0, blocksPerCluster = 0;
    uint32_t allocTableStart = 0, allocTableBlocks = 0;  // in blocks
    uint32_t directoryStart = 0, directoryBlocks = 0;    // in blocks
    uint32_t dataStart = 0;                              // the block where cluster 2 begins
    uint32_t clusterCount = 0, fileCount = 0;
    std::vector<ImageEntry> entries;  // directory order, as far as the loader got
};

// Runs the loader's checks over `image` without mounting it and without
// copying any file, so the answer is whether vlfs_mount_image would accept
// these bytes; a mount can still fail where this succeeds only for want of
// memory (for the image's copy, or the files whose clusters are not one run)
// or by a bound set with vlfs_set_mount_limit. Returns true when it
// would. Otherwise returns false and, when `outReason` is given, stores one
// line saying which check failed and the numbers involved, for example
// "entry 3 (docs/x): chain ends at cluster 4 after 4096 of 10000 bytes".
bool check_image(const std::vector<uint8_t>& image, std::string* outReason);

// As check_image, and fills `*out` (when given) with what the loader read:
// the superblock and every entry in directory order. On rejection `*out`
// holds what was read before the failing check; `served` is then false for
// every entry.
bool inspect_image(const std::vector<uint8_t>& image, ImageInfo* out, std::string* outReason);

// A run of bytes inside an image held by the caller.
struct ImageBytes {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
};

// One file of an image, its bytes left in place.
struct ImageFileBytes {
    std::string path;  // normalised, as a mount would serve it
    uint32_t flags = 0;
    uint32_t size = 0;
    std::vector<ImageBytes> pieces;  // the file's bytes, in order; their sizes add up to `size`
};

// Runs the loader's checks over `image` without mounting it or copying any
// file. When the image would mount, fills `*out` with every file a mount
// would serve, in directory order, each with the runs of `image` that hold
// its bytes, and returns true. Those runs point into `image` and are valid
// while it is neither changed nor destroyed. Otherwise returns false,
// leaving `*out` untouched, and stores the loader's reason in `*outReason`
// (when given), worded as by check_image.
bool read_image_files(const std::vector<uint8_t>& image, std::vector<ImageFileBytes>* out,
                      std::string* outReason);

}  // namespace vlfs

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#endif  // VLFS_HOST_HPP
