// Saving a directory's image as a host file, the work of
// write_image_to_path. POSIX hosts stream each file's bytes from the host
// file into the saved one (streamed_image.cpp); other hosts build the image
// in memory and save it whole (directory_save_memory.cpp). Both save the
// bytes build_image_from_directory gives for the same selection.
#ifndef VLFS_HOST_DIRECTORY_SAVE_H
#define VLFS_HOST_DIRECTORY_SAVE_H

#include <string>

#include "vlfs_host.hpp"

namespace vlfs_host {

// Saves the image of the files of `directory` that `selection` takes as the
// host file `outPath`, which keeps its earlier content unless the whole
// image reached it. Returns false with `*why` filled (the file of the
// directory that could not be read or stored, the directory, or `outPath`)
// and errno as the failing call left it (EAGAIN for a file that changed
// since the walk measured it). A walk error is thrown as by
// build_image_from_directory. Call it once per write_image_to_path.
bool saveDirectoryImage(const std::string& directory, const vlfs::DirectorySelection& selection,
                        const std::string& outPath, vlfs::DirectoryFailure* why);

}  // namespace vlfs_host

#endif  // VLFS_HOST_DIRECTORY_SAVE_H
