// Packing a host directory into an image file, against the archivers of the
// build host: tar, and mksquashfs with compression off; and packing with
// excluding patterns against packing without them. Every side reads the
// same tree (warm in the page cache) and writes into /dev/shm.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rows.h"
#include "vlfs_host.hpp"

extern char** environ;

namespace bench {

namespace {

// Runs `argv` (found on PATH) and waits for it; stops the run when it fails.
void spawnAndWait(std::vector<const char*> argv) {
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv.data()), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(2);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        std::exit(2);
    }
}

// Packs /usr/include into `image` with `selection`; stops the run when it fails.
void packIncludes(const vlfs::DirectorySelection& selection, const std::string& image) {
    if (!vlfs::write_image_to_path("/usr/include", selection, image)) {
        std::fprintf(stderr, "write_image_to_path failed on /usr/include\n");
        std::exit(2);
    }
}

off_t sizeOf(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

// The price of excluding patterns: the patterns a project typically keeps
// out of its assets, none of which matches a file of /usr/include, so both
// sides pack the same files and only the matching differs. Every file and
// directory is matched against every pattern of its kind.
void runExcludeRow(const Options& options, const std::string& base) {
    vlfs::DirectorySelection excluding;
    excluding.exclude = {"*.orig", "*.rej", "*~",    ".#*",  "*.swp",    "[#]*[#]",
                         ".git/",  "CVS/",  ".svn/", "obj/", "*/tmp/*.o"};
    const std::string plainImage = base + "-plain.img", excludingImage = base + "-excluding.img";
    Side withExcludes, without;
    withExcludes.run = [&] { packIncludes(excluding, excludingImage); };
    withExcludes.cleanup = [&] { unlink(excludingImage.c_str()); };
    without.run = [&] { packIncludes(vlfs::DirectorySelection(), plainImage); };
    without.cleanup = [&] { unlink(plainImage.c_str()); };
    // Packed once untimed: the row compares like with like only when the
    // patterns left every file in.
    packIncludes(excluding, excludingImage);
    packIncludes(vlfs::DirectorySelection(), plainImage);
    const bool same = sizeOf(plainImage) == sizeOf(excludingImage);
    unlink(excludingImage.c_str());
    unlink(plainImage.c_str());
    if (!same) {
        std::fprintf(stderr, "the excluding patterns left files of /usr/include out\n");
        std::exit(2);
    }
    record("pack with excludes",
           compareTimes("pack: write_image_to_path of /usr/include with 11 excluding patterns",
                        "the same without patterns", 1.05, options.rounds(9), withExcludes, without));
}

}  // namespace

void runPackRows(const Options& options) {
    const std::string base = "/dev/shm/vlfs-bench-" + std::to_string(getpid());
    const std::string image = base + ".img", tar = base + ".tar", squash = base + ".sqfs";
    Side library, tarSide, squashSide;
    library.run = [&] {
        if (!vlfs::write_image_to_path("/usr/include", image)) {
            std::fprintf(stderr, "write_image_to_path failed on /usr/include\n");
            std::exit(2);
        }
    };
    library.cleanup = [&] { unlink(image.c_str()); };
    tarSide.run = [&] { spawnAndWait({"tar", "-cf", tar.c_str(), "-C", "/usr", "include"}); };
    tarSide.cleanup = [&] { unlink(tar.c_str()); };
    record("pack vs tar",
           compareTimes("pack: write_image_to_path of /usr/include into /dev/shm",
                        "tar -cf of the same tree into /dev/shm", 1.0, options.rounds(7), library, tarSide));
    squashSide.run = [&] {
        spawnAndWait({"mksquashfs", "/usr/include", squash.c_str(), "-noappend", "-quiet", "-no-progress",
                      "-noI", "-noD", "-noF", "-noX"});
    };
    squashSide.cleanup = [&] { unlink(squash.c_str()); };
    record("pack vs mksquashfs", compareTimes("pack: write_image_to_path of /usr/include into /dev/shm",
                                              "mksquashfs of the same tree into /dev/shm, uncompressed", 1.0,
                                              options.rounds(5), library, squashSide));
    runExcludeRow(options, base);
}

}  // namespace bench
