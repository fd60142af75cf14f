// Many small files: the library's open, read and close against the same
// files in /dev/shm (through the kernel) and in a stored zip that PhysicsFS
// mounts from memory, cold (the first pass after the caches were flushed;
// for the library also the first after a mount) and warm (each side's own
// pass right before).
#include <physfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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
    auto mount = [&] {
        if (!vlfs_mount_image(image.data(), image.size())) std::exit(2);
    };
    mount();
    Fresh flush = fillFresh(kFlushBytes);

    unsigned char buffer[kFileSize];
    Side library, shm, physfs;
    library.run = [&] {
        unsigned sum = 0;
        for (const vlfs::HostFile& f : files) {
            VLFSFile* h = vlfs_fopen(f.path.c_str(), "rb");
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
        for (const vlfs::HostFile& f : files) {
            PHYSFS_File* h = PHYSFS_openRead(f.path.c_str());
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

    flush.release();
    vlfs_unmount();
    PHYSFS_deinit();
    fs::remove_all(root);
}

}  // namespace bench
