// vlfs mount IMAGE DIR: the files of an image as a directory tree, through
// FUSE 3. Every change goes through the library's flat interface, so the
// image holds what a program using the library would have stored, and
// vlfs_export_image saves it (atomically) on fsync and on unmount. A kill of
// the tool therefore leaves the image as last saved.
//
// The image knows only files; directories are derived from their paths. A
// directory made with mkdir, or one whose last file went away, lives in
// memory only until a file is put in it. Modes, owners and times are not
// stored: chmod, chown and utimens are accepted and change nothing.
#define FUSE_USE_VERSION 31

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "command.h"
#include "image_file.h"
#include "report.h"
#include "vlfs.h"

namespace vlfs_tool {

namespace {

struct MountOptions {
    std::string image;
    std::string dir;
    bool readOnly = false;
    bool foreground = false;
};

// An open file: the library's stream and the path it was opened on.
struct OpenFile {
    VLFSFile* stream;
    std::string path;
    bool writable;
};

// What the mount keeps beside the library's state: the paths of the files
// (the flat interface lists none), the directories that hold no file, and
// the open streams by FUSE handle.
struct Tree {
    std::string image;  // absolute: the daemon leaves the working directory
    bool readOnly = false;
    bool changed = false;     // since the image was last saved
    bool saveFailed = false;  // the save at unmount failed
    time_t mountTime = 0;
    std::set<std::string> files;
    std::set<std::string> directories;
    std::map<uint64_t, OpenFile> open;
    uint64_t nextHandle = 1;
};

// The mount's Tree, from inside a FUSE callback.
Tree& tree() { return *static_cast<Tree*>(fuse_get_context()->private_data); }

// The image path of a FUSE path ("/a/b" -> "a/b"; "/" -> ""). Call it on
// every path a callback receives.
std::string keyOf(const char* path) { return std::string(path[0] == '/' ? path + 1 : path); }

// True when some path of `set` lies below the directory `key`.
bool anyBelow(const std::set<std::string>& set, const std::string& key) {
    if (key.empty()) return !set.empty();
    const std::string prefix = key + "/";
    const auto it = set.lower_bound(prefix);
    return it != set.end() && it->compare(0, prefix.size(), prefix) == 0;
}

// Whether `key` names a file, or a directory (the root, one made by mkdir or
// kept, or a prefix of some path). Call them to answer lookups.
bool isFile(const std::string& key) { return tree().files.count(key) != 0; }

bool isDirectory(const std::string& key) {
    const Tree& t = tree();
    return key.empty() || t.directories.count(key) != 0 || anyBelow(t.files, key) ||
           anyBelow(t.directories, key);
}

// 0 when `key` may be a new name: the library would store it unchanged
// (backslashes would become "/") and an image path holds at most 239 bytes.
int checkNewName(const std::string& key) {
    if (key.find('\\') != std::string::npos) return -EINVAL;
    if (key.size() > 239) return -ENAMETOOLONG;
    return 0;
}

// Keeps the directories above `key` after the file or directory there went
// away, so that `rm -r` finds them to remove.
void keepParents(const std::string& key) {
    for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
        tree().directories.insert(key.substr(0, slash));
    }
}

// Saves the image with the library's export. Call it on fsync and unmount.
bool save() {
    Tree& t = tree();
    if (!vlfs_export_image(t.image.c_str())) return false;
    t.changed = false;
    return true;
}

// The current size of the file `key`, unflushed writes included, or -1.
// Call it for getattr.
int64_t sizeOf(const std::string& key) {
    VLFSFile* f = vlfs_fopen(key.c_str(), "r");
    if (f == nullptr) return -1;
    const int64_t size = vlfs_fseek(f, 0, VLFS_SEEK_END) == 0 ? vlfs_ftell(f) : -1;
    vlfs_fclose(f);
    return size;
}

// The stream behind a FUSE handle, or null. Call it in per-handle callbacks.
VLFSFile* streamOf(const fuse_file_info* fi) {
    const auto it = tree().open.find(fi->fh);
    return it == tree().open.end() ? nullptr : it->second.stream;
}

// After `from` was renamed to `to`, the library has detached the streams on
// `from`: reopen them on `to` at their positions. Call it after each rename
// of a file.
void followRename(const std::string& from, const std::string& to) {
    for (auto& entry : tree().open) {
        OpenFile& f = entry.second;
        if (f.path != from) continue;
        const int64_t position = vlfs_ftell(f.stream);
        vlfs_fclose(f.stream);
        f.stream = vlfs_fopen(to.c_str(), f.writable ? "r+" : "r");
        f.path = to;
        if (f.stream != nullptr && position > 0) vlfs_fseek(f.stream, position, VLFS_SEEK_SET);
    }
}

// Renames one file in the library and in the tree. Call it per file moved.
int renameFile(const std::string& from, const std::string& to) {
    Tree& t = tree();
    for (auto& entry : t.open) {
        if (entry.second.path == from) vlfs_fflush(entry.second.stream);
    }
    errno = 0;
    if (vlfs_rename(from.c_str(), to.c_str()) != 0) return errno == ENOENT ? -ENOENT : -EIO;
    t.changed = true;
    t.files.erase(from);
    t.files.insert(to);
    keepParents(from);
    followRename(from, to);
    return 0;
}

// The FUSE callbacks below are called by the (single-threaded) FUSE loop,
// one request at a time, with paths as "/a/b"; each returns 0 (or a count)
// or a negated errno.

int opGetattr(const char* path, struct stat* st, fuse_file_info*) {
    const std::string key = keyOf(path);
    const Tree& t = tree();
    std::memset(st, 0, sizeof *st);
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_atime = st->st_mtime = st->st_ctime = t.mountTime;
    if (isFile(key)) {
        const int64_t size = sizeOf(key);
        if (size < 0) return -EIO;
        st->st_mode = S_IFREG | (t.readOnly ? 0444 : 0644);
        st->st_nlink = 1;
        st->st_size = size;
        st->st_blocks = (size + 511) / 512;
        return 0;
    }
    if (isDirectory(key)) {
        st->st_mode = S_IFDIR | (t.readOnly ? 0555 : 0755);
        st->st_nlink = 2;
        return 0;
    }
    return -ENOENT;
}

int opReaddir(const char* path, void* buf, fuse_fill_dir_t filler, off_t, fuse_file_info*,
              fuse_readdir_flags) {
    const std::string key = keyOf(path);
    if (!isDirectory(key)) return isFile(key) ? -ENOTDIR : -ENOENT;
    const std::string prefix = key.empty() ? "" : key + "/";
    std::set<std::string> names;
    for (const std::set<std::string>* set : {&tree().files, &tree().directories}) {
        for (auto it = set->lower_bound(prefix);
             it != set->end() && it->compare(0, prefix.size(), prefix) == 0; ++it) {
            const std::string rest = it->substr(prefix.size());
            if (!rest.empty()) names.insert(rest.substr(0, rest.find('/')));
        }
    }
    filler(buf, ".", nullptr, 0, fuse_fill_dir_flags(0));
    filler(buf, "..", nullptr, 0, fuse_fill_dir_flags(0));
    for (const std::string& name : names) filler(buf, name.c_str(), nullptr, 0, fuse_fill_dir_flags(0));
    return 0;
}

// Opens a stream on the existing file `key` for a FUSE handle. Call it from
// open and create.
int openStream(const std::string& key, fuse_file_info* fi) {
    Tree& t = tree();
    const bool writable = (fi->flags & O_ACCMODE) != O_RDONLY;
    if (writable && t.readOnly) return -EROFS;
    VLFSFile* stream = vlfs_fopen(key.c_str(), writable ? "r+" : "r");
    if (stream == nullptr) return -EIO;
    fi->fh = t.nextHandle++;
    t.open[fi->fh] = {stream, key, writable};
    return 0;
}

int opOpen(const char* path, fuse_file_info* fi) {
    const std::string key = keyOf(path);
    if (!isFile(key)) return isDirectory(key) ? -EISDIR : -ENOENT;
    return openStream(key, fi);
}

int opCreate(const char* path, mode_t, fuse_file_info* fi) {
    const std::string key = keyOf(path);
    if (tree().readOnly) return -EROFS;
    if (const int refused = checkNewName(key)) return refused;
    if (isDirectory(key)) return -EISDIR;
    // Stored at once, so that an empty new file is part of the next save.
    if (!isFile(key) && !vlfs_write_entire_file(key.c_str(), nullptr, 0)) return -EIO;
    tree().files.insert(key);
    tree().changed = true;
    return openStream(key, fi);
}

int opRead(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    VLFSFile* stream = streamOf(fi);
    if (stream == nullptr || vlfs_fseek(stream, offset, VLFS_SEEK_SET) != 0) return -EIO;
    return int(vlfs_fread(buf, 1, size, stream));
}

int opWrite(const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    VLFSFile* stream = streamOf(fi);
    if (stream == nullptr || vlfs_fseek(stream, offset, VLFS_SEEK_SET) != 0) return -EIO;
    if (vlfs_fwrite(buf, 1, size, stream) != size) return -EFBIG;
    tree().changed = true;
    return int(size);
}

// Called at every close of a descriptor: commits what it wrote.
int opFlush(const char*, fuse_file_info* fi) {
    VLFSFile* stream = streamOf(fi);
    return stream == nullptr || vlfs_fflush(stream) == 0 ? 0 : -EIO;
}

int opRelease(const char*, fuse_file_info* fi) {
    Tree& t = tree();
    const auto it = t.open.find(fi->fh);
    if (it == t.open.end()) return 0;
    if (it->second.stream != nullptr) vlfs_fclose(it->second.stream);
    t.open.erase(it);
    return 0;
}

int opFsync(const char*, int, fuse_file_info* fi) {
    if (tree().readOnly) return 0;
    VLFSFile* stream = fi == nullptr ? nullptr : streamOf(fi);
    if (stream != nullptr && vlfs_fflush(stream) != 0) return -EIO;
    return save() ? 0 : -EIO;
}

int opTruncate(const char* path, off_t size, fuse_file_info*) {
    const std::string key = keyOf(path);
    if (tree().readOnly) return -EROFS;
    if (!isFile(key)) return isDirectory(key) ? -EISDIR : -ENOENT;
    if (size < 0 || uint64_t(size) > UINT32_MAX) return -EFBIG;
    uint8_t* data = nullptr;
    uint64_t length = 0;
    if (!vlfs_read_entire_file(key.c_str(), &data, &length)) return -EIO;
    std::vector<uint8_t> bytes(data, data + length);
    std::free(data);
    bytes.resize(size_t(size));
    // In place: streams open on the file keep it.
    if (!vlfs_write_entire_file(key.c_str(), bytes.data(), bytes.size())) return -EIO;
    tree().changed = true;
    return 0;
}

int opUnlink(const char* path) {
    const std::string key = keyOf(path);
    if (tree().readOnly) return -EROFS;
    if (!isFile(key)) return isDirectory(key) ? -EISDIR : -ENOENT;
    if (vlfs_remove(key.c_str()) != 0) return -EIO;
    tree().files.erase(key);
    tree().changed = true;
    keepParents(key);
    return 0;
}

int opMkdir(const char* path, mode_t) {
    const std::string key = keyOf(path);
    if (tree().readOnly) return -EROFS;
    if (isFile(key) || isDirectory(key)) return -EEXIST;
    if (const int refused = checkNewName(key)) return refused;
    tree().directories.insert(key);
    return 0;
}

int opRmdir(const char* path) {
    const std::string key = keyOf(path);
    Tree& t = tree();
    if (t.readOnly) return -EROFS;
    if (key.empty()) return -EBUSY;
    if (!isDirectory(key)) return isFile(key) ? -ENOTDIR : -ENOENT;
    if (anyBelow(t.files, key) || anyBelow(t.directories, key)) return -ENOTEMPTY;
    t.directories.erase(key);
    keepParents(key);
    return 0;
}

// Moves the directory `from` and everything below it to `to`. Call it from
// rename once `from` is known to be a directory.
int renameDirectory(const std::string& from, const std::string& to) {
    Tree& t = tree();
    if (to.compare(0, from.size() + 1, from + "/") == 0) return -EINVAL;
    if (isDirectory(to) && (anyBelow(t.files, to) || anyBelow(t.directories, to))) return -ENOTEMPTY;
    const std::string prefix = from + "/";
    std::vector<std::string> files;
    for (auto it = t.files.lower_bound(prefix);
         it != t.files.end() && it->compare(0, prefix.size(), prefix) == 0; ++it) {
        files.push_back(*it);
    }
    for (const std::string& file : files) {
        if (const int refused = checkNewName(to + file.substr(from.size()))) return refused;
    }
    for (const std::string& file : files) {
        if (const int failed = renameFile(file, to + file.substr(from.size()))) return failed;
    }
    std::vector<std::string> moved;
    for (const std::string& d : t.directories) {
        if (d == from || d.compare(0, prefix.size(), prefix) == 0) moved.push_back(d);
    }
    for (const std::string& d : moved) {
        t.directories.erase(d);
        t.directories.insert(to + d.substr(from.size()));
    }
    t.directories.erase(from);
    t.directories.insert(to);
    keepParents(from);
    return 0;
}

int opRename(const char* fromPath, const char* toPath, unsigned int flags) {
    const std::string from = keyOf(fromPath), to = keyOf(toPath);
    if (tree().readOnly) return -EROFS;
    if (flags & ~unsigned(RENAME_NOREPLACE)) return -EINVAL;
    if (const int refused = checkNewName(to)) return refused;
    const bool targetExists = isFile(to) || isDirectory(to);
    if ((flags & RENAME_NOREPLACE) && targetExists) return -EEXIST;
    if (isFile(from)) {
        if (isDirectory(to)) return -EISDIR;
        return renameFile(from, to);
    }
    if (!isDirectory(from)) return -ENOENT;
    if (from.empty() || to.empty()) return -EBUSY;
    if (isFile(to)) return -ENOTDIR;
    if (from == to) return 0;
    return renameDirectory(from, to);
}

// Attributes the image does not hold: accepted, and nothing changes.
int opChmod(const char* path, mode_t, fuse_file_info*) {
    const std::string key = keyOf(path);
    return isFile(key) || isDirectory(key) ? 0 : -ENOENT;
}

int opChown(const char* path, uid_t, gid_t, fuse_file_info* fi) { return opChmod(path, 0, fi); }

int opUtimens(const char* path, const timespec*, fuse_file_info* fi) { return opChmod(path, 0, fi); }

void* opInit(fuse_conn_info*, fuse_config* config) {
    // Every change goes through this process, but sizes change under open
    // streams: the kernel is to ask instead of caching.
    config->attr_timeout = 0;
    config->entry_timeout = 0;
    config->negative_timeout = 0;
    // A removed file that is still open is gone at once, instead of being
    // renamed to a hidden name that would be saved in the image.
    config->hard_remove = 1;
    return fuse_get_context()->private_data;
}

// At unmount: commits what open streams wrote and saves the image.
void opDestroy(void* data) {
    Tree& t = *static_cast<Tree*>(data);
    for (auto& entry : t.open) {
        if (entry.second.stream != nullptr) vlfs_fflush(entry.second.stream);
    }
    if (t.readOnly || !t.changed) return;
    if (!vlfs_export_image(t.image.c_str())) {
        fail(t.image, systemMessage(errno, "cannot be written"));
        t.saveFailed = true;
    }
}

// The callbacks, for fuse_main.
fuse_operations operations() {
    fuse_operations ops = {};
    ops.getattr = opGetattr;
    ops.readdir = opReaddir;
    ops.open = opOpen;
    ops.create = opCreate;
    ops.read = opRead;
    ops.write = opWrite;
    ops.flush = opFlush;
    ops.release = opRelease;
    ops.fsync = opFsync;
    ops.truncate = opTruncate;
    ops.unlink = opUnlink;
    ops.mkdir = opMkdir;
    ops.rmdir = opRmdir;
    ops.rename = opRename;
    ops.chmod = opChmod;
    ops.chown = opChown;
    ops.utimens = opUtimens;
    ops.init = opInit;
    ops.destroy = opDestroy;
    return ops;
}

// Loads the image, lists its files and runs the FUSE loop until unmounted.
int mount(const MountOptions& o) {
    namespace fs = std::filesystem;
    std::vector<uint8_t> bytes;
    vlfs::ImageInfo info;
    if (!inspectImageFile(o.image, &bytes, &info) || !mountImageBytes(o.image, bytes)) return 1;
    std::error_code error;
    if (!fs::is_directory(o.dir, error)) return fail(o.dir, error ? error.message() : "Not a directory");

    Tree t;
    t.image = fs::absolute(o.image).string();
    t.readOnly = o.readOnly;
    t.mountTime = std::time(nullptr);
    for (const vlfs::ImageEntry& e : info.entries) {
        if (e.served) t.files.insert(e.path);
    }
    std::vector<uint8_t>().swap(bytes);

    // One thread: the library is not thread-safe.
    std::vector<std::string> args = {"vlfs", "-s", "-o",
                                     o.readOnly ? "fsname=vlfs,subtype=vlfs,ro" : "fsname=vlfs,subtype=vlfs"};
    if (o.foreground) args.push_back("-f");
    args.push_back(fs::absolute(o.dir).string());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const fuse_operations ops = operations();
    const int status = fuse_main(int(argv.size() - 1), argv.data(), &ops, &t);
    if (status != 0) return fail(o.dir, "cannot be mounted (see the message above)");
    return t.saveFailed ? 1 : 0;
}

}  // namespace

Command addMountCommand(CLI::App& app) {
    auto o = std::make_shared<MountOptions>();
    CLI::App* sub = app.add_subcommand(
        "mount",
        "Serve the files of IMAGE as a directory tree at DIR (FUSE); unmount with fusermount3 -u DIR");
    sub->add_option("IMAGE", o->image, "Image file, saved on fsync and at unmount")->required();
    sub->add_option("DIR", o->dir, "Empty directory to mount on")->required();
    sub->add_flag("--ro", o->readOnly, "Mount read-only; the image file is never written");
    sub->add_flag("-f,--foreground", o->foreground,
                  "Stay in the foreground instead of running in the background");
    return {sub, [o] { return mount(*o); }};
}

}  // namespace vlfs_tool
