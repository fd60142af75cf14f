// The phases of the firmware test, in the order main runs them. Each one
// counts its checks through the harness and leaves the file system as the
// next phase expects it.
#ifndef FIRMWARE_PHASES_H
#define FIRMWARE_PHASES_H

// Mounts the embedded image and checks every file of the test directory.
void checkEmbeddedImage();

// Writes, seeks, flushes, renames and removes through the flat interface,
// then checks the resulting files (checkChangedFiles).
void changeFiles();

// Checks the files as changeFiles left them. Call after changeFiles, and
// again after the rebuilt image has been mounted afresh.
void checkChangedFiles();

// Mounts a copy of the current image bytes in place of the mounted state.
void remountCurrentImage();

// Exports the image through semihosting to the host file `hostPath` (relative
// to QEMU's working directory) and reads it back through the C library.
void checkExport(const char* hostPath);

// Checks what an allocation failure inside the library does in this build.
void checkAllocationFailure();

#endif  // FIRMWARE_PHASES_H
