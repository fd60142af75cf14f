// Many small files: the library's open, read and close against the same
// files in /dev/shm (through the kernel) and in a stored zip that PhysicsFS
// mounts from memory, cold (the first pass after the caches were flushed;
// for the library also the first after a mount) and warm (each side's own
// pass right before).
#include <physfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>

#include "fixtures.h"
#include "rows.h"
#include "vlfs.h"

namespace bench {

namespace {

constexpr size_t kFiles = 10000;
constexpr size_t kFileSize = 1024;

// Four times the machine's last-level cache (32 MiB): touching every line of
// it leaves none of a side's working set in the caches.
constexpr size_t kFlushBytes = 128 * kMiB;

// Written by every read loop, so the compiler cannot drop the reads.
volatile unsigned gSink;

// Runs `command` through the shell or stops the run; setup only.
void runOrDie(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "setup command failed: %s\n", command.c_str());
        std::exit(2);
    }
}

// Stops the run when a side did not read every file whole: its time would
// mean nothing.
void expectAllRead(unsigned bytes) {
    if (bytes == kFiles * kFileSize) return;
    std::fprintf(stderr, "a small-file side read %u bytes instead of %zu\n", bytes, kFiles * kFileSize);
    std::exit(2);
}

// Writes every cache line of `flush` once: after it the caches and the TLB
// hold nothing a side read before. Untimed, before each cold run.
void flushCaches(Fresh& flush) {
    for (size_t at = 0; at < flush.size; at += 64) ++flush.bytes[at];
}

// The whole file at `path`; setup only.
Bytes readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

void runSmallFileRows(const Options& options) {
    namespace fs = std::filesystem;
    const std::string root = "/dev/shm/vlfs-bench-" + std::to_string(getpid());
    std::vector<vlfs::HostFile> files(kFiles);
    std::vector<std::string> hostPaths(kFiles);
    char path[64];
    for (size_t i = 0; i < kFiles; ++i) {
        std::snprintf(path, sizeof path, "dir%02zu/file%05zu.txt", i / 100, i);
        files[i].path = path;
        files[i].data = randomBytes(kFileSize, 1000 + i);
        hostPaths[i] = root + "/tree/" + path;
        fs::create_directories(fs::path(hostPaths[i]).parent_path());
        std::ofstream(hostPaths[i], std::ios::binary)
            .write(reinterpret_cast<const char*>(files[i].data.data()), std::streamsize(kFileSize));
    }
    runOrDie("cd '" + root + "/tree' && zip -0 -r -q -X -D ../stored.zip .");
    Bytes zip = readAll(root + "/stored.zip");
    if (!PHYSFS_init(nullptr) ||
        !PHYSFS_mountMemory(zip.data(), zip.size(), nullptr, "stored.zip", nullptr, 1)) {
        std::fprintf(stderr, "PhysicsFS cannot mount the stored zip\n");
        std::exit(2);
    }
    const Bytes image = imageOf(files);
    // Each side reads its paths from a list of its own, allocated in one
    // go like the /dev/shm side's: the files' contents, allocated between
    // the paths of `files`, would put every path on a page of its own.
    std::vector<std::string> imagePaths;
    imagePaths.reserve(kFiles);
    for (const vlfs::HostFile& f : files) imagePaths.push_back(f.path);
    auto mount = [&] {
        if (!vlfs_mount_image(image.data(), image.size())) std::exit(2);
    };
    mount();
    Fresh flush = fillFresh(kFlushBytes);

    unsigned char buffer[kFileSize];
    Side library, shm, physfs;
    library.run = [&] {
        unsigned sum = 0;
        for (const std::string& p : imagePaths) {
            VLFSFile* h = vlfs_fopen(p.c_str(), "rb");
            sum += unsigned(vlfs_fread(buffer, 1, kFileSize, h));
            vlfs_fclose(h);
        }
        gSink = sum;
        expectAllRead(sum);
    };
    shm.run = [&] {
        unsigned sum = 0;
        for (const std::string& p : hostPaths) {
            FILE* f = std::fopen(p.c_str(), "rb");
            sum += unsigned(std::fread(buffer, 1, kFileSize, f));
            std::fclose(f);
        }
        gSink = sum;
        expectAllRead(sum);
    };
    physfs.run = [&] {
        unsigned sum = 0;
        for (const std::string& p : imagePaths) {
            PHYSFS_File* h = PHYSFS_openRead(p.c_str());
            sum += unsigned(PHYSFS_readBytes(h, buffer, kFileSize));
            PHYSFS_close(h);
        }
        gSink = sum;
        expectAllRead(sum);
    };

    // Cold: the library mounts afresh, and every side runs after the flush.
    // The kernel keeps its dentries and PhysicsFS its table of the zip's
    // entries, as they would in a program that opened these files before.
    Side libraryCold = library, shmCold = shm, physfsCold = physfs;
    libraryCold.prepare = [&] {
        vlfs_unmount();
        mount();
        flushCaches(flush);
    };
    shmCold.prepare = physfsCold.prepare = [&] { flushCaches(flush); };
    const char* row = "small files, cold: open, read 1 KiB, close, 10,000 files";
    const char* shmComparison = "fopen/fread/fclose of the same files in /dev/shm";
    const char* physfsComparison = "PhysicsFS reading a stored zip mounted from memory";
    record("small cold vs /dev/shm",
           compareTimes(row, shmComparison, 0.06, options.rounds(21), libraryCold, shmCold));
    record("small cold vs PhysicsFS",
           compareTimes(row, physfsComparison, 0.1, options.rounds(21), libraryCold, physfsCold));

    library.warm = shm.warm = physfs.warm = true;
    row = "small files, warm: open, read 1 KiB, close, 10,000 files";
    record("small warm vs /dev/shm",
           compareTimes(row, shmComparison, 0.04, options.rounds(21), library, shm));
    record("small warm vs PhysicsFS",
           compareTimes(row, physfsComparison, 0.03, options.rounds(21), library, physfs));

    // What the memory bus allows: the same bytes copied from the same places
    // of the mounted image, in the same order, with no lookup. Every file
    // starts a 4 KiB cluster of its own, so the touched lines fall into a
    // quarter of the caches' sets and every file is a page (and, where pages
    // are small, a TLB entry) of its own.
    std::vector<vlfs::ImageFileBytes> placed;
    if (!vlfs::read_image_files(image, &placed, nullptr) || placed.size() != kFiles) std::exit(2);
    std::unordered_map<std::string, const uint8_t*> where;
    for (const vlfs::ImageFileBytes& f : placed) {
        where[f.path] = vlfs_image_data() + (f.pieces.at(0).data - image.data());
    }
    std::vector<const uint8_t*> places;
    places.reserve(kFiles);
    for (const std::string& p : imagePaths) places.push_back(where.at(p));
    Side copies;
    copies.warm = true;
    copies.run = [&] {
        unsigned sum = 0;
        for (const uint8_t* at : places) {
            std::memcpy(buffer, at, kFileSize);
            sum += buffer[sum & (kFileSize - 1)] == at[sum & (kFileSize - 1)] ? unsigned(kFileSize) : 0;
        }
        gSink = sum;
        expectAllRead(sum);
    };
    record("small warm vs bare copies",
           compareTimes(row, "memcpy of the same bytes from the mounted image, no lookup", 2.0,
                        options.rounds(21), library, copies));

    flush.release();
    vlfs_unmount();
    PHYSFS_deinit();
    fs::remove_all(root);
}

}  // namespace bench
