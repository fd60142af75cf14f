// A directory's image written straight from the host files into the file
// being saved. Only the head (superblock, allocation table, directory) is
// built in memory; each file's bytes go from its host file to their place in
// the image, by the kernel where it can copy between files. The bytes are
// those build_image_from_directory would produce. POSIX hosts only: the copy
// works on descriptors (other hosts build the image in memory,
// directory_save_memory.cpp).
#ifndef VLFS_HOST_STREAMED_IMAGE_H
#define VLFS_HOST_STREAMED_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_read_posix.h"
#include "host/tree_walk.h"
#include "image/layout.h"
#include "platform/save.h"
#include "vlfs_host.hpp"

namespace vlfs_host {

// One host file of the image, measured by the walk.
struct StreamedFile {
    std::string hostPath;
    std::string imagePath;
    FileIdentity identity;  // the version of the file that is imaged; its size is the file's
};

class StreamedImage : public vlfs_platform::SaveContent {
public:
    // Walks `root`, taking what `selection` takes, and plans the image from
    // its files' sizes. Returns false
    // when `root` is not a directory, a file cannot be measured, or the builder
    // would refuse the files; a walk error is thrown as by
    // build_image_from_directory (or for a link the selection refuses).
    // Call it once, before the save. When `why` is given it says what
    // refused the files.
    bool plan(const std::string& root, const vlfs::DirectorySelection& selection,
              vlfs::DirectoryFailure* why = nullptr);

    // Takes every file into memory and builds the image there, so that the
    // target may be overwritten even when it is one of the files. Fails as
    // writeTo does for a file that changed since the walk.
    bool prepareInPlace() override;

    // The image's length in bytes.
    uint64_t size() const override;

    // Writes the image to `fd`: from memory after prepareInPlace, else
    // streamed from the host files into the new file at `fd`. Each file is
    // stored only as the version the walk measured, whole: one that cannot be
    // opened or read fails, and one that was replaced, changed, grew or
    // shrank since, or is not a regular file any more, fails with errno
    // EAGAIN (EISDIR for a directory). A failure leaves errno as the failing
    // call set it (0 when none did), whichever thread met it.
    bool writeTo(int fd) override;

    // Replaces the files with `files` and plans their image, as plan() does
    // after its walk. Call it where the sizes come from elsewhere.
    bool planFiles(std::vector<StreamedFile> files, vlfs::DirectoryFailure* why = nullptr);

    // After writeTo failed: the host file whose copy failed, or null when
    // the written file itself did.
    const std::string* failedFile() const {
        return failedFile_ < files_.size() ? &files_[failedFile_].hostPath : nullptr;
    }

private:
    std::vector<StreamedFile> files_;
    std::vector<vlfs_image::ImageFile> views_;  // image order, after planning
    vlfs_image::ImagePlan plan_{};
    std::vector<uint8_t> inMemory_;  // the whole image, after prepareInPlace
    bool prepared_ = false;
    size_t failedFile_ = SIZE_MAX;  // index into files_
};

}  // namespace vlfs_host

#endif  // VLFS_HOST_STREAMED_IMAGE_H
