#include "host/tree_walk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <tuple>
#include <vector>

#include "host/host_read_posix.h"
#include "host/selection.h"
#include "image/path.h"
#include "platform/syscalls.h"

namespace vlfs_host {

namespace fs = std::filesystem;
using vlfs_platform::sys;

namespace {

// Directories the walk keeps open at most; deeper ones close their
// ancestors' descriptors and reopen them on the way back up.
constexpr size_t kMaxOpenDirectories = 64;

[[noreturn]] void throwWalkError(const char* what, const std::string& path, int error) {
    throw fs::filesystem_error(what, fs::path(path), std::error_code(error, std::generic_category()));
}

// The directory-entry type of a file of mode `mode`, as readdir reports it.
unsigned char typeOf(mode_t mode) {
    if (S_ISDIR(mode)) return DT_DIR;
    if (S_ISREG(mode)) return DT_REG;
    if (S_ISLNK(mode)) return DT_LNK;
    return DT_UNKNOWN;
}

struct Entry {
    std::string name;
    unsigned char type;
};

// A directory being walked. Its names are all read when it is entered, so
// that its stream is closed again at once.
struct Frame {
    int fd;  // -1 while closed to stay below kMaxOpenDirectories
    dev_t device;
    ino_t inode;
    std::vector<Entry> entries;
    size_t next = 0;
    size_t pathLength;  // of the walk path with this directory's trailing "/"
};

// Closes the descriptors of the frames still open when the walk ends, also
// by an exception.
struct FramesCloser {
    std::vector<Frame>& frames;
    FramesCloser(const FramesCloser&) = delete;
    FramesCloser& operator=(const FramesCloser&) = delete;
    ~FramesCloser() {
        for (const Frame& f : frames)
            if (f.fd >= 0) sys.close(f.fd);
    }
};

class TreeWalk {
public:
    TreeWalk(const std::string& root, const TakeTreeFile& take, const PathFilter& filter,
             bool refuseOutsideLinks)
        : take_(take), filter_(filter), refuseOutsideLinks_(refuseOutsideLinks), root_(root), path_(root) {
        const fs::path rootPath(root);
        canonicalRoot_ = fs::weakly_canonical(rootPath);
        if (rootPath.has_filename()) path_.push_back('/');
        rootLength_ = path_.size();
    }

    bool run() {
        const FramesCloser closer{frames_};
        const int rootFd = sys.open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (rootFd < 0) throwWalkError("cannot open directory", path_, errno);
        enter(rootFd);
        while (!frames_.empty()) {
            Frame& top = frames_.back();
            if (top.next == top.entries.size()) {
                if (!leave()) return false;
                continue;
            }
            const size_t index = top.next++;
            path_.resize(top.pathLength);
            path_.append(top.entries[index].name);
            // Moved out: a directory met here pushes a frame, which may move
            // the frames and their entries.
            const Entry entry = std::move(top.entries[index]);
            if (!visit(top.fd, entry)) return false;
        }
        return true;
    }

private:
    // Call it with the descriptor (taken over) of the directory whose path
    // is path_: reads its names and makes it the innermost frame.
    void enter(int fd) {
        struct stat status;
        Frame frame{fd, 0, 0, {}, 0, 0};
        frames_.push_back(std::move(frame));
        if (sys.fstat(fd, &status) != 0) throwWalkError("cannot examine directory", path_, errno);
        frames_.back().device = status.st_dev;
        frames_.back().inode = status.st_ino;
        if (path_.back() != '/') path_.push_back('/');
        frames_.back().pathLength = path_.size();
        readNames(fd, &frames_.back().entries);
        if (frames_.size() > kMaxOpenDirectories) {
            Frame& far = frames_[frames_.size() - 1 - kMaxOpenDirectories];
            sys.close(far.fd);
            far.fd = -1;
        }
    }

    // Call it when the innermost directory is done: closes it, reopening
    // its parent first when that was closed. False (errno EAGAIN) when the
    // parent reached is not the one left, which a move during the walk does.
    bool leave() {
        Frame done = std::move(frames_.back());
        frames_.pop_back();
        const FdCloser closer{done.fd};
        if (frames_.empty() || frames_.back().fd >= 0) return true;
        Frame& parent = frames_.back();
        path_.resize(parent.pathLength);
        parent.fd = sys.openat(done.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (parent.fd < 0) throwWalkError("cannot open directory", path_, errno);
        struct stat status;
        if (sys.fstat(parent.fd, &status) != 0) throwWalkError("cannot examine directory", path_, errno);
        if (std::tie(status.st_dev, status.st_ino) == std::tie(parent.device, parent.inode)) return true;
        errno = EAGAIN;
        return false;
    }

    struct FdCloser {
        int fd;
        ~FdCloser() { sys.close(fd); }
    };

    // Reads every name of the directory open at `fd` but "." and "..".
    void readNames(int fd, std::vector<Entry>* entries) const {
        const int listFd = sys.openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (listFd < 0) throwWalkError("cannot open directory", path_, errno);
        DIR* dir = sys.fdopendir(listFd);
        if (dir == nullptr) {
            const int error = errno;
            sys.close(listFd);
            throwWalkError("cannot open directory", path_, error);
        }
        struct DirCloser {
            DIR* dir;
            ~DirCloser() { sys.closedir(dir); }
        } closer{dir};
        for (;;) {
            errno = 0;
            const dirent* entry = sys.readdir(dir);
            if (entry == nullptr) {
                if (errno != 0) throwWalkError("cannot read directory", path_, errno);
                return;
            }
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            entries->push_back({name, entry->d_type});
        }
    }

    // Call it for each name in a directory, with path_ naming it: descends
    // into a directory, takes a regular file, skips anything else.
    bool visit(int dirFd, const Entry& entry) {
        const char* name = entry.name.c_str();
        unsigned char type = entry.type;
        struct stat status;
        if (type == DT_UNKNOWN) {
            // The file system did not say: ask, without following a link.
            if (sys.fstatat(dirFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                return skipOrThrow("cannot examine");
            type = typeOf(status.st_mode);
        }
        if (type == DT_DIR) {
            if (!filter_.empty() && excludedDirectory()) return true;
            const int fd = sys.openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
            if (fd < 0) throwWalkError("cannot open directory", path_, errno);
            enter(fd);
            return true;
        }
        if (type == DT_LNK) {
            if (sys.fstatat(dirFd, name, &status, 0) != 0) return skipOrThrow("cannot follow link");
            if (!S_ISREG(status.st_mode)) return true;
            WalkedFile file{path_, linkImagePath(), identityOf(status)};
            return takeUnlessExcluded(file, false);
        }
        if (type != DT_REG) return true;
        // A file that vanished since it was listed cannot be read either.
        if (sys.fstatat(dirFd, name, &status, 0) != 0) return false;
        WalkedFile file{path_, vlfs_image::normalizePath(path_.c_str() + rootLength_), identityOf(status)};
        return takeUnlessExcluded(file, true);
    }
    // A file below an excluded directory may still be met through a link,
    // whose image path is its target's: then the directories on that path
    // are matched too. Call it for each file the walk would take.
    bool takeUnlessExcluded(WalkedFile& file, bool directoriesChecked) const {
        if (!filter_.empty() && filter_.excludesFile(file.imagePath, directoriesChecked)) return true;
        return take_(file);
    }

    // Whether the directory at path_ is excluded. Names from readdir hold no
    // "/" and are never "." or "..", so the walk path below the root is
    // already normalised unless a name holds a backslash. Call it for each
    // directory met, before it is opened.
    bool excludedDirectory() const {
        if (path_.find('\\', rootLength_) == std::string::npos) {
            return filter_.excludesDirectory(path_.c_str() + rootLength_, path_.size() - rootLength_);
        }
        const std::string normalised = vlfs_image::normalizePath(path_.c_str() + rootLength_);
        return filter_.excludesDirectory(normalised.data(), normalised.size());
    }

    // After a failed lookup: a name that vanished or a link whose target is
    // missing is skipped; any other failure stops the walk.
    bool skipOrThrow(const char* what) const {
        if (errno == ENOENT || errno == ENOTDIR) return true;
        throwWalkError(what, path_, errno);
    }

    // A link's image path: its target's canonical path relative to the
    // canonical root. Anything not a link has the canonical root joined with
    // its path below the root as its canonical path, so only links cost this.
    std::string linkImagePath() const {
        const fs::path target = fs::weakly_canonical(fs::path(path_));
        const fs::path relative = target.lexically_relative(canonicalRoot_);
        if (refuseOutsideLinks_ && (relative.empty() || *relative.begin() == "..")) {
            throw fs::filesystem_error("leads outside " + root_, fs::path(path_), fs::path(root_),
                                       std::make_error_code(std::errc::cross_device_link));
        }
        return vlfs_image::normalizePath(relative.generic_string().c_str());
    }

    const TakeTreeFile& take_;
    const PathFilter& filter_;
    const bool refuseOutsideLinks_;
    const std::string root_;
    std::string path_;  // the walk path of the directory or file at hand
    size_t rootLength_ = 0;
    fs::path canonicalRoot_;
    std::vector<Frame> frames_;  // the directories from the root to the one at hand
};

}  // namespace

bool walkImageTree(const std::string& root, const TakeTreeFile& take,
                   const vlfs::DirectorySelection& selection) {
    if (!fs::is_directory(fs::status(fs::path(root)))) return false;
    const PathFilter filter(selection.exclude);
    if (selection.onlyListed) return walkListedFiles(root, take, filter, selection.files);
    TreeWalk walk(root, take, filter, selection.refuseOutsideLinks);
    return walk.run();
}

}  // namespace vlfs_host
