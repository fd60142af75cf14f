// Whole-file input on a host with the standard library alone. A file is
// measured through std::filesystem: its size and last write time (the
// standard library cannot name the file itself, so an identity's device and
// file stay 0), and read through a stream. The standard library cannot open
// a file so that the open never waits: a pipe put in a file's place between
// the check and the open is waited on.
#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>

#include "host/host_read.h"

namespace vlfs_host {

namespace fs = std::filesystem;

namespace {

// Sets errno for the failure `error` of a std::filesystem call: its POSIX
// value where the library gives one, else EIO. Returns false.
bool failWith(const std::error_code& error) {
    const std::error_condition condition = error.default_error_condition();
    errno = condition.category() == std::generic_category() ? condition.value() : EIO;
    return false;
}

}  // namespace

bool measureHostFile(const fs::path& hostPath, FileIdentity* identity, bool* regular) {
    std::error_code error;
    const fs::file_status status = fs::status(hostPath, error);
    if (error) return failWith(error);
    *regular = fs::is_regular_file(status);
    if (!*regular) return true;
    const uintmax_t size = fs::file_size(hostPath, error);
    if (error) return failWith(error);
    const fs::file_time_type modified = fs::last_write_time(hostPath, error);
    if (error) return failWith(error);
    const auto sinceEpoch = modified.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    identity->device = 0;
    identity->file = 0;
    identity->size = uint64_t(size);
    identity->modifiedSeconds = int64_t(seconds.count());
    identity->modifiedNanoseconds =
        int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count());
    return true;
}

bool readHostFile(const fs::path& hostPath, std::vector<uint8_t>* out, const FileIdentity* expected) {
    if (out == nullptr) return false;
    // A zero byte would cut the name short and read some other file.
    if (hostPath.native().find(fs::path::value_type(0)) != fs::path::string_type::npos) {
        errno = EINVAL;
        return false;
    }
    FileIdentity measured;
    bool regular = false;
    if (!measureHostFile(hostPath, &measured, &regular)) return false;
    if (!regular || (expected != nullptr && !sameIdentity(measured, *expected))) {
        std::error_code error;
        errno = fs::is_directory(hostPath, error) ? EISDIR : EAGAIN;
        return false;
    }
    errno = 0;
    std::ifstream in(hostPath, std::ios::binary);
    if (!in.is_open()) {
        if (errno == 0) errno = EIO;
        return false;
    }
    // A size this host cannot address is cut here, and the check that the
    // file ends where it was measured to end refuses the file.
    std::vector<uint8_t> data(static_cast<size_t>(measured.size));
    in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
    if (in.bad()) {
        errno = EIO;
        return false;
    }
    // Shorter than measured, longer, or written to since.
    const bool ended = size_t(in.gcount()) == data.size() &&
                       std::ifstream::traits_type::eq_int_type(in.peek(), std::ifstream::traits_type::eof());
    FileIdentity now;
    if (!measureHostFile(hostPath, &now, &regular)) return false;
    if (!ended || !regular || !sameIdentity(now, measured)) {
        errno = EAGAIN;
        return false;
    }
    out->swap(data);
    return true;
}

}  // namespace vlfs_host
