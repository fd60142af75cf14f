#include "host/streamed_image.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "host/directory_save.h"
#include "host/host_read_posix.h"
#include "host/reasons.h"
#include "host/tree_walk.h"
#include "platform/syscalls.h"

namespace vlfs_host {

using vlfs_platform::sys;

namespace {

constexpr size_t kCopyBuffer = size_t(64) << 10;

// Below this many files a second copier costs more to start than it saves.
constexpr size_t kFilesForTwoCopiers = 64;

// Closes the descriptor it holds when it goes out of scope.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) sys.close(fd);
    }
};

// Call it once per file: copies `size` bytes from `in` to `out`, both at
// their current positions, by the kernel where it can copy between these two
// files (Linux's sendfile). Stores the count moved in `*copied`, which falls
// short when the file ends early; returns false on a read or write error.
bool copyByKernel(int in, int out, uint64_t size, uint64_t* copied, bool* unsupported) {
    *copied = 0;
    *unsupported = false;
    while (*copied < size) {
        const size_t request = size_t(std::min<uint64_t>(size - *copied, uint64_t(1) << 30));
        const ssize_t n = sys.sendfile(out, in, request);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Some file systems cannot feed sendfile; the caller copies
            // through memory instead, from the start.
            *unsupported = *copied == 0 && (errno == EINVAL || errno == ENOSYS);
            return false;
        }
        if (n == 0) break;
        *copied += uint64_t(n);
    }
    return true;
}

// As copyByKernel, through memory, for files the kernel cannot copy. Uses
// no heap, so copiers running beside the caller never allocate.
bool copyThroughMemory(int in, int out, uint64_t size, uint64_t* copied) {
    *copied = 0;
    uint8_t buffer[kCopyBuffer];
    while (*copied < size) {
        const ssize_t n = sys.read(in, buffer, size_t(std::min<uint64_t>(size - *copied, kCopyBuffer)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        if (!vlfs_platform::writeAllBytes(out, buffer, uint64_t(n))) return false;
        *copied += uint64_t(n);
    }
    return true;
}

// Call it once per file of the image: opens the host file, which must still
// be the one the walk measured, and copies exactly its bytes to `offset` in
// `out`. A file that changed since (replaced, grown, shrunk, written to, or a
// pseudo-file whose size is not its length) fails with errno EAGAIN.
bool streamFile(const StreamedFile& file, int out, uint64_t offset) {
    struct stat status;
    const int in = vlfs_host::openHostFile(file.hostPath.c_str(), &file.identity, &status);
    if (in < 0) return false;
    const FdCloser closer{in};
    const uint64_t size = file.identity.size;
    if (size > 0) {
        if (sys.lseek(out, off_t(offset), SEEK_SET) < 0) return false;
        uint64_t copied = 0;
        bool unsupported = false;
        if (!copyByKernel(in, out, size, &copied, &unsupported) &&
            (!unsupported || !copyThroughMemory(in, out, size, &copied))) {
            return false;
        }
        if (copied < size) {
            errno = EAGAIN;
            return false;
        }
    }
    return vlfs_host::endsUnchanged(in, file.identity);
}

// A second descriptor of the file open at `fd`, with a position of its own,
// or -1 where the host cannot give one (no /proc, a file it may not reopen).
// Call it once per save that copies with two threads.
int reopenForWriting(int fd) {
#if defined(__linux__)
    return sys.open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_CLOEXEC, 0);
#else
    (void)fd;
    return -1;
#endif
}

// Runs `copy(fd)` on a thread of its own. Returns a thread that is not
// joinable when none can be started (the caller then copies alone); builds
// without exceptions never start one, as a failed start would abort them.
template <typename Copy>
std::thread startCopier(const Copy& copy, int fd) {
#if defined(__cpp_exceptions)
    try {
        return std::thread(copy, fd);
    } catch (const std::system_error&) {
        return std::thread();
    }
#else
    (void)copy, (void)fd;
    return std::thread();
#endif
}

}  // namespace

bool StreamedImage::plan(const std::string& root, const vlfs::DirectorySelection& selection,
                         vlfs::DirectoryFailure* why) {
    std::vector<StreamedFile> files;
    const auto take = [&](WalkedFile& walked) {
        files.push_back({walked.hostPath, std::move(walked.imagePath), walked.identity});
        return true;
    };
    if (!walkImageTree(root, take, selection)) {
        if (why != nullptr) *why = {root, describeWalkFailure(root)};
        return false;
    }
    return planFiles(std::move(files), why);
}

bool StreamedImage::planFiles(std::vector<StreamedFile> files, vlfs::DirectoryFailure* why) {
    std::vector<vlfs_image::ImageFile> views;
    views.reserve(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        vlfs_image::ImageFile view{files[i].imagePath, nullptr, files[i].identity.size, 0};
        view.source = i;
        views.push_back(view);
    }
    vlfs_image::ImagePlan plan;
    vlfs_image::PlanFailure refused;
    if (!vlfs_image::planImage(views, &plan, &refused)) {
        if (why != nullptr) {
            const StreamedFile& file = files[refused.source];
            *why = {
                refused.problem == vlfs_image::PlanProblem::kTooManyClusters ? std::string() : file.hostPath,
                describePlanProblem(refused.problem, file.imagePath.size())};
        }
        return false;
    }
    // The views point into `files`, whose strings stay where they are when
    // the vector is moved.
    files_ = std::move(files);
    views_ = std::move(views);
    plan_ = plan;
    return true;
}

bool StreamedImage::prepareInPlace() {
    if (prepared_) return true;
    // Views of their own: the planned ones keep the sizes the walk measured
    // and point at nothing that is freed here.
    std::vector<vlfs_image::ImageFile> views = views_;
    std::vector<std::vector<uint8_t>> contents(files_.size());
    for (vlfs_image::ImageFile& view : views) {
        std::vector<uint8_t>& data = contents[view.source];
        if (!readHostFile(files_[view.source].hostPath, &data, &files_[view.source].identity)) return false;
        view.data = data.data();
        view.size = data.size();
    }
    if (!vlfs_image::writeImage(views, &inMemory_)) return false;
    prepared_ = true;
    return true;
}

uint64_t StreamedImage::size() const { return prepared_ ? inMemory_.size() : plan_.totalBytes; }

bool StreamedImage::writeTo(int fd) {
    if (prepared_) return vlfs_platform::writeAllBytes(fd, inMemory_.data(), inMemory_.size());
    std::vector<uint8_t> head;
    head.reserve(size_t(plan_.dataOffset()));
    vlfs_image::appendImageHead(plan_, views_, &head);
    if (!vlfs_platform::writeAllBytes(fd, head.data(), head.size())) return false;
    std::vector<uint8_t>().swap(head);

    std::vector<uint64_t> offsets;
    offsets.reserve(views_.size());
    uint64_t offset = plan_.dataOffset();
    for (const vlfs_image::ImageFile& view : views_) {
        offsets.push_back(offset);
        offset += vlfs_image::clusterBytes(view.size);
    }
    // Each copier takes the next file and writes it at its own place through
    // a descriptor of its own, so the two need no other coordination. A
    // second one pays: much of a copy (opening, reading the page cache) runs
    // outside the kernel's lock on the written file.
    std::atomic<size_t> next{0};
    // The errno of the first failure, -1 for one that set none; errno is
    // per thread, and the caller reads the one of its own.
    std::atomic<int> failure{0};
    std::atomic<size_t> failedFile{SIZE_MAX};
    const auto copyFiles = [&](int out) {
        for (size_t k = next++; k < views_.size() && failure == 0; k = next++) {
            errno = 0;
            if (streamFile(files_[views_[k].source], out, offsets[k])) continue;
            int none = 0;
            if (failure.compare_exchange_strong(none, errno != 0 ? errno : -1)) failedFile = views_[k].source;
        }
    };
    const bool twoCopiers = views_.size() >= kFilesForTwoCopiers && std::thread::hardware_concurrency() > 1;
    const FdCloser second{twoCopiers ? reopenForWriting(fd) : -1};
    std::thread helper = second.fd >= 0 ? startCopier(copyFiles, second.fd) : std::thread();
    copyFiles(fd);
    if (helper.joinable()) helper.join();
    if (failure != 0) {
        failedFile_ = failedFile;
        errno = failure > 0 ? failure.load() : 0;
        return false;
    }
    // The padding after each file's bytes reads as zeros: it lies past the
    // end written so far or in a hole below it.
    return sys.ftruncate(fd, off_t(plan_.totalBytes)) == 0;
}

bool saveDirectoryImage(const std::string& directory, const vlfs::DirectorySelection& selection,
                        const std::string& outPath, vlfs::DirectoryFailure* why) {
    // Streamed into the save's new temporary file, which replaces the output
    // only at the end: an image file inside `directory` is still the earlier
    // one while it is read. Where the output must be written in place, the
    // image is built in memory first.
    StreamedImage image;
    if (!image.plan(directory, selection, why)) {
        if (why->path.empty()) why->path = directory;
        return false;
    }
    errno = 0;
    if (vlfs_platform::saveHostFile(outPath, image)) return true;
    const int error = errno;
    const std::string* file = image.failedFile();
    // A save sets errno whenever it fails; EAGAIN is a file of the directory
    // that changed since the walk (in a copy, or while the image was built in
    // memory for a write in place).
    const std::string message = describeReadFailure(error);
    *why =
        file != nullptr ? vlfs::DirectoryFailure{*file, message} : vlfs::DirectoryFailure{outPath, message};
    errno = error;
    return false;
}

}  // namespace vlfs_host
