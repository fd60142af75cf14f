// Whole-file input from the host: how the host tools read a host file whole
// (a file of a directory imaged in memory, an image file). Files streamed
// into an image file are copied by streamed_image.cpp instead.
#ifndef VLFS_HOST_HOST_READ_H
#define VLFS_HOST_HOST_READ_H

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vlfs_host {

// Replaces `*out` with the whole content of the host file `hostPath`, read in
// binary with one sized request. Returns false, leaving `*out` as it was, when
// `out` is null or the file cannot be opened, measured or read (a directory, a
// pipe, a file that is empty by the time its first byte is read); when the
// file shrinks after its first byte, `*out` keeps the measured length with
// zeros past what was read. Call it for every host file taken in.
bool readHostFile(const std::filesystem::path& hostPath, std::vector<uint8_t>* out);

}  // namespace vlfs_host

#endif  // VLFS_HOST_HOST_READ_H
