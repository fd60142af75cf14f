// The parts of a DirectorySelection the walk applies: the excluding
// patterns, compiled once per walk, and the resolution of a listed file.
#ifndef VLFS_HOST_SELECTION_H
#define VLFS_HOST_SELECTION_H

#include <filesystem>
#include <string>
#include <vector>

#include "host/host_read.h"
#include "host/tree_walk.h"

namespace vlfs_host {

// True when the whole of `text` matches the shell-style `pattern` (the rules
// on vlfs::DirectorySelection). With `inPath`, `*`, `?` and sets never match
// a "/". Call it for one pattern against one name or path.
bool globMatches(const std::string& pattern, const char* text, size_t length, bool inPath);

// Excluding patterns sorted by what they are matched against.
class PathFilter {
public:
    // Compiles `patterns`; an empty pattern, or "/" alone, matches nothing.
    explicit PathFilter(const std::vector<std::string>& patterns);

    bool empty() const { return empty_; }

    // Call it for each directory met, with its normalised image path (the
    // `length` bytes at `imagePath`): true when a directory pattern matches
    // it and nothing below is to be taken.
    bool excludesDirectory(const char* imagePath, size_t length) const;

    // Call it for each file about to be taken, with its normalised image
    // path: true when a file pattern matches it or a directory pattern
    // matches one of the directories on its path. `directoriesChecked` says
    // the walk met those directories and already let them pass.
    bool excludesFile(const std::string& imagePath, bool directoriesChecked = false) const;

private:
    struct Pattern {
        std::string glob;
        std::string tail;  // literal characters every match ends with
        // Call it per text matched: its tail first, then the whole glob.
        bool matches(const char* text, size_t length, bool inPath) const;
    };
    // Patterns with "/" match whole paths, the others base names.
    struct Patterns {
        std::vector<Pattern> paths;
        std::vector<Pattern> names;
        bool empty() const { return paths.empty() && names.empty(); }
        // Call it with the first `length` bytes of an image path: the path
        // patterns against them, the name patterns against their last name.
        bool matches(const char* path, size_t length) const;
    };
    Patterns files_;
    Patterns directories_;
    bool empty_ = true;
};

// A listed file once found inside the directory.
struct ListedFile {
    std::string hostPath;
    std::string imagePath;
    FileIdentity identity;  // as measured when it was found
};

// Finds the file `listed` names below the directory whose canonical path is
// `canonicalRoot` (`root` as given). Returns false with the cause in
// `*cause` when it lies outside the directory, is missing or is not a
// regular file (the directory itself included). Call it once per listed path.
bool resolveListedFile(const std::string& root, const std::filesystem::path& canonicalRoot,
                       const std::string& listed, ListedFile* out, std::string* cause);

// The files a selection lists, in list order, each image path once, handed
// to `take` as a walk hands its files. Returns false when a listed path
// cannot be resolved or `take` stops. Both directory walks call it in place
// of the walk for a selection that lists its files.
bool walkListedFiles(const std::string& root, const TakeTreeFile& take, const PathFilter& filter,
                     const std::vector<std::string>& listed);

}  // namespace vlfs_host

#endif  // VLFS_HOST_SELECTION_H
