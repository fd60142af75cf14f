#include "host/tree_walk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <unordered_set>

#include "host/selection.h"
#include "image/path.h"

namespace vlfs_host {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwWalkError(const char* what, const std::string& path, int error) {
    throw fs::filesystem_error(what, fs::path(path), std::error_code(error, std::generic_category()));
}

// Closes a directory stream when the walk leaves it, also by an exception.
struct DirCloser {
    DIR* dir;
    DirCloser(const DirCloser&) = delete;
    DirCloser& operator=(const DirCloser&) = delete;
    ~DirCloser() { closedir(dir); }
};

// The directory-entry type of a file of mode `mode`, as readdir reports it.
unsigned char typeOf(mode_t mode) {
    if (S_ISDIR(mode)) return DT_DIR;
    if (S_ISREG(mode)) return DT_REG;
    if (S_ISLNK(mode)) return DT_LNK;
    return DT_UNKNOWN;
}

class TreeWalk {
public:
    TreeWalk(const std::string& root, const TakeTreeFile& take, const PathFilter& filter)
        : take_(take), filter_(filter), path_(root) {
        const fs::path rootPath(root);
        canonicalRoot_ = fs::weakly_canonical(rootPath);
        if (rootPath.has_filename()) path_.push_back('/');
        rootLength_ = path_.size();
    }

    // Walks the directory open at `fd` (taken over), whose path is path_.
    // Call it for the root, and for each directory met.
    bool walkDirectory(int fd) {
        DIR* dir = fdopendir(fd);
        if (dir == nullptr) {
            const int error = errno;
            close(fd);
            throwWalkError("cannot open directory", path_, error);
        }
        const DirCloser closer{dir};
        const size_t length = path_.size();
        while (const dirent* entry = readNext(dir)) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            path_.resize(length);
            path_.append(name);
            if (!visit(dirfd(dir), name, entry->d_type)) return false;
        }
        path_.resize(length);
        return true;
    }

    // The root's descriptor, for walkDirectory.
    int openRoot() const {
        const int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) throwWalkError("cannot open directory", path_, errno);
        return fd;
    }

private:
    // readdir, with its errors (a directory removed while read) thrown.
    dirent* readNext(DIR* dir) const {
        errno = 0;
        dirent* entry = readdir(dir);
        if (entry == nullptr && errno != 0) throwWalkError("cannot read directory", path_, errno);
        return entry;
    }

    // Call it for each name in a directory, with path_ naming it: descends
    // into a directory, takes a regular file, skips anything else.
    bool visit(int dirFd, const char* name, unsigned char type) {
        struct stat status;
        if (type == DT_UNKNOWN) {
            // The file system did not say: ask, without following a link.
            if (fstatat(dirFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return skipOrThrow("cannot examine");
            type = typeOf(status.st_mode);
        }
        if (type == DT_DIR) {
            if (!filter_.empty() && excludedDirectory()) return true;
            const int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) throwWalkError("cannot open directory", path_, errno);
            path_.push_back('/');
            return walkDirectory(fd);
        }
        if (type == DT_LNK) {
            if (fstatat(dirFd, name, &status, 0) != 0) return skipOrThrow("cannot follow link");
            if (!S_ISREG(status.st_mode)) return true;
            WalkedFile file{path_, linkImagePath(), uint64_t(status.st_size)};
            return takeUnlessExcluded(file, false);
        }
        if (type != DT_REG) return true;
        // A file that vanished since it was listed cannot be read either.
        if (fstatat(dirFd, name, &status, 0) != 0) return false;
        WalkedFile file{path_, vlfs_image::normalizePath(path_.c_str() + rootLength_),
                        uint64_t(status.st_size)};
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
        return vlfs_image::normalizePath(target.lexically_relative(canonicalRoot_).generic_string().c_str());
    }

    const TakeTreeFile& take_;
    const PathFilter& filter_;
    std::string path_;  // the walk path of the directory or file at hand
    size_t rootLength_ = 0;
    fs::path canonicalRoot_;
};

// The files a selection lists, in list order, each image path once. Call it
// in place of the tree walk for a selection that lists its files.
bool walkListedFiles(const std::string& root, const TakeTreeFile& take, const PathFilter& filter,
                     const std::vector<std::string>& listed) {
    const fs::path canonicalRoot = fs::weakly_canonical(fs::path(root));
    std::unordered_set<std::string> taken;
    for (const std::string& path : listed) {
        ListedFile found;
        std::string cause;
        if (!resolveListedFile(root, canonicalRoot, path, &found, &cause)) return false;
        if (filter.excludesFile(found.imagePath) || !taken.insert(found.imagePath).second) continue;
        WalkedFile file{found.hostPath, std::move(found.imagePath), found.size};
        if (!take(file)) return false;
    }
    return true;
}

}  // namespace

bool walkImageTree(const std::string& root, const TakeTreeFile& take,
                   const vlfs::DirectorySelection& selection) {
    if (!fs::is_directory(fs::status(fs::path(root)))) return false;
    const PathFilter filter(selection.exclude);
    if (selection.onlyListed) return walkListedFiles(root, take, filter, selection.files);
    TreeWalk walk(root, take, filter);
    return walk.walkDirectory(walk.openRoot());
}

}  // namespace vlfs_host
