// Host file output on a host with the standard library alone, which also
// builds the host tooling: the plain save. The bytes go to a new file beside
// the target (named ".<target name>.vlfs-tmp-<12 letters or digits>" as on
// the other hosts, and created only where no file of that name exists), are
// handed to the host (std::fflush, std::fclose: the standard library has no
// call that waits for the disk), and std::filesystem::rename puts the file
// in the target's place, replacing it as a POSIX rename does. A save that
// fails removes its temporary and leaves the target as it was. A replaced
// file's permissions are carried over; a symbolic link is kept and the file
// it leads to replaced; a target that is neither a regular file nor a
// directory (a device, a pipe) is written in place.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/save.h"
#include "platform/temp_name.h"

namespace vlfs_platform {

namespace fs = std::filesystem;

namespace {

constexpr int kAttempts = 100;

// Sets errno for the failure `error` of a std::filesystem call: its POSIX
// value where the library gives one, else EIO. Returns false.
bool failWith(const std::error_code& error) {
    const std::error_condition condition = error.default_error_condition();
    errno = condition.category() == std::generic_category() ? condition.value() : EIO;
    return false;
}

// What differs between processes, for temporary names: the clocks and the
// address of a local, which differs where addresses are randomised.
uint64_t nameSeed() {
    const int local = 0;
    return uint64_t(std::chrono::system_clock::now().time_since_epoch().count()) ^
           uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) << 17 ^
           uint64_t(reinterpret_cast<uintptr_t>(&local));
}

// Writes the bytes to the open `file` and closes it, whose buffered bytes
// may fail only then. False with errno set (EIO where the library set none).
bool writeAndClose(std::FILE* file, const void* buffer, uint64_t length) {
    errno = 0;
    bool ok = length == 0 || std::fwrite(buffer, 1, size_t(length), file) == length;
    ok = std::fflush(file) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (!ok && errno == 0) errno = EIO;
    return ok;
}

// The atomic save of a regular file, or of a name that holds nothing yet,
// in `directory` under `name`.
bool replaceTarget(const fs::path& target, const fs::path& directory, const std::string& name,
                   const void* buffer, uint64_t length) {
    fs::path temp;
    std::FILE* file = nullptr;
    for (int attempt = 0; attempt < kAttempts && file == nullptr; ++attempt) {
        temp = directory / tempName(name, nameSeed());
        errno = 0;
        // "x": created only where no file of that name exists.
        file = std::fopen(temp.string().c_str(), "wbx");
        if (file == nullptr && errno != EEXIST) {
            if (errno == 0) errno = EIO;
            return false;
        }
    }
    if (file == nullptr) return false;
    bool ok = writeAndClose(file, buffer, length);
    std::error_code error;
    const fs::file_status old = fs::status(target, error);
    if (ok && fs::is_regular_file(old)) {
        fs::permissions(temp, old.permissions() & fs::perms::all, error);
        if (error) ok = failWith(error);
    }
    if (ok) {
        fs::rename(temp, target, error);
        if (error) ok = failWith(error);
    }
    if (!ok) {
        const int failure = errno;
        fs::remove(temp, error);
        errno = failure;
    }
    return ok;
}

}  // namespace

bool writeHostFile(const std::string& hostPath, const void* buffer, uint64_t length) {
    // A zero byte would cut the name short, and the bytes would land in a
    // file other than the one named.
    if (hostPath.empty() || hostPath.find('\0') != std::string::npos) {
        errno = hostPath.empty() ? ENOENT : EINVAL;
        return false;
    }
    if (length > uint64_t(SIZE_MAX)) {
        errno = EFBIG;
        return false;
    }
    // A save that succeeds leaves errno as the caller had it.
    const int saved = errno;
    std::error_code error;
    fs::path target(hostPath);
    if (fs::is_symlink(fs::symlink_status(target, error))) {
        target = fs::weakly_canonical(target, error);
        if (error) return failWith(error);
    }
    const std::string name = target.filename().string();
    if (name.empty()) {
        errno = EISDIR;  // "dir/" names no file that could be created
        return false;
    }
    const fs::file_status status = fs::status(target, error);
    bool ok;
    if (fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status)) {
        errno = 0;
        std::FILE* file = std::fopen(target.string().c_str(), "wb");
        if (file == nullptr && errno == 0) errno = EIO;
        ok = file != nullptr && writeAndClose(file, buffer, length);
    } else {
        ok = replaceTarget(target, target.has_parent_path() ? target.parent_path() : fs::path("."), name,
                           buffer, length);
    }
    if (ok) errno = saved;
    return ok;
}

}  // namespace vlfs_platform
