// The directory walk through std::filesystem, for hosts without POSIX
// directory descriptors (Windows, and hosts with the standard library alone). It takes the files
// tree_walk.cpp takes, under the same names and in the same order: regular files, a symbolic link to a file
// under its target's path below the root (or refused when it leads outside the root and the selection says
// so), links to directories not followed, depth first in the order the directory lists its entries, less what
// the selection excludes; or the files a selection lists. Each name costs a lookup of its full path here.
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "host/host_read.h"
#include "host/selection.h"
#include "host/tree_walk.h"
#include "image/path.h"

namespace vlfs_host {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwWalkError(const char* what, const std::string& path, const std::error_code& error) {
    throw fs::filesystem_error(what, fs::path(path), error);
}

// A lookup that failed because the name or a link's target is missing: the
// walk skips such a name, as the POSIX walk does on ENOENT and ENOTDIR.
bool isMissing(const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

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

    // Walks the tree below the root, depth first. Each level below holds its
    // open directory on the heap, not in a stack frame, so a deep tree
    // costs no stack. Call it once.
    bool walkTree() {
        std::vector<Level> levels;
        openLevel(&levels);
        while (!levels.empty()) {
            Level& level = levels.back();
            if (level.entries == fs::directory_iterator()) {
                levels.pop_back();
                if (!levels.empty()) advance(&levels.back());
                continue;
            }
            path_.resize(level.length);
            path_.append(level.entries->path().filename().string());
            bool descend = false;
            if (!visit(*level.entries, &descend)) return false;
            // The parent moves on once the directory entered is done.
            if (descend) {
                openLevel(&levels);
            } else {
                advance(&level);
            }
        }
        return true;
    }

private:
    // One directory being listed: where its listing stands, and the length
    // of its path in path_ with the trailing '/'.
    struct Level {
        fs::directory_iterator entries;
        size_t length;
    };

    // Opens the directory whose path is path_ (ending in '/', but for the
    // root) and puts it on `levels`. Call it for the root and for each
    // directory entered.
    void openLevel(std::vector<Level>* levels) const {
        std::error_code error;
        fs::directory_iterator entries(fs::path(path_), error);
        if (error) throwWalkError("cannot open directory", path_, error);
        levels->push_back({std::move(entries), path_.size()});
    }

    // Moves `level` to its next entry. Call it once an entry is done.
    void advance(Level* level) {
        std::error_code error;
        level->entries.increment(error);
        if (error) {
            path_.resize(level->length);
            throwWalkError("cannot read directory", path_, error);
        }
    }

    // Measures the file at path_ (through a link) as the read will check it
    // again: false with errno set when it cannot be, or when it is no longer
    // a regular file (errno EAGAIN).
    bool measure(FileIdentity* identity) const {
        bool regular = false;
        if (!measureHostFile(fs::path(path_), identity, &regular)) return false;
        if (regular) return true;
        errno = EAGAIN;
        return false;
    }

    // Call it for each entry of a directory, with path_ naming it: asks to
    // descend into a directory (`*descend`, with path_ ending in '/'), takes
    // a regular file, skips anything else.
    bool visit(const fs::directory_entry& entry, bool* descend) {
        std::error_code error;
        const fs::file_status own = entry.symlink_status(error);
        if (error) return skipOrThrow("cannot examine", error);
        if (fs::is_directory(own)) {
            if (!filter_.empty() && excludedDirectory()) return true;
            path_.push_back('/');
            *descend = true;
            return true;
        }
        if (fs::is_symlink(own)) {
            const fs::file_status target = fs::status(entry.path(), error);
            if (error) return skipOrThrow("cannot follow link", error);
            if (!fs::is_regular_file(target)) return true;
            FileIdentity identity;
            if (!measure(&identity)) {
                if (errno == EAGAIN) return true;  // no longer a file: as any link not to one
                return skipOrThrow("cannot follow link", std::error_code(errno, std::generic_category()));
            }
            WalkedFile file{path_, linkImagePath(), identity};
            return takeUnlessExcluded(file, false);
        }
        if (!fs::is_regular_file(own)) return true;
        // A file that vanished since it was listed cannot be read either.
        FileIdentity identity;
        if (!measure(&identity)) return false;
        WalkedFile file{path_, vlfs_image::normalizePath(path_.c_str() + rootLength_), identity};
        return takeUnlessExcluded(file, true);
    }

    // As in tree_walk.cpp: a file met through a link has its target's image
    // path, whose directories are matched too. Call it for each file the walk
    // would take.
    bool takeUnlessExcluded(WalkedFile& file, bool directoriesChecked) const {
        if (!filter_.empty() && filter_.excludesFile(file.imagePath, directoriesChecked)) return true;
        return take_(file);
    }

    // Whether the directory at path_ is excluded. Call it for each directory
    // met, before it is entered.
    bool excludedDirectory() const {
        const std::string normalised = vlfs_image::normalizePath(path_.c_str() + rootLength_);
        return filter_.excludesDirectory(normalised.data(), normalised.size());
    }

    bool skipOrThrow(const char* what, const std::error_code& error) const {
        if (isMissing(error)) return true;
        throwWalkError(what, path_, error);
    }

    // A link's image path: its target's canonical path relative to the
    // canonical root; a target outside the root throws when the selection
    // refuses those. Call it for each link to a file met.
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
};

}  // namespace

bool walkImageTree(const std::string& root, const TakeTreeFile& take,
                   const vlfs::DirectorySelection& selection) {
    if (!fs::is_directory(fs::status(fs::path(root)))) return false;
    const PathFilter filter(selection.exclude);
    if (selection.onlyListed) return walkListedFiles(root, take, filter, selection.files);
    TreeWalk walk(root, take, filter, selection.refuseOutsideLinks);
    return walk.walkTree();
}

}  // namespace vlfs_host
