// The firmware test's own small harness: no test framework runs on the
// target, so checks are counted here and every failure is printed with its
// place through semihosting.
#ifndef FIRMWARE_HARNESS_H
#define FIRMWARE_HARNESS_H

#include <cstddef>
#include <cstdint>

// Counts one check, printing the expression and its place when it failed.
// Returns `held`, so a caller can stop a phase whose premise failed.
bool checkThat(bool held, const char* expression, const char* file, int line);

#define CHECK(expression) checkThat(static_cast<bool>(expression), #expression, __FILE__, __LINE__)

// The number of checks so far that held and that failed.
int passedChecks();
int failedChecks();

// Checks that the file at `path` of the mounted file system holds exactly the
// `size` bytes at `data`, read once whole and once as a stream in uneven
// chunks that end with the end-of-file value. Call it for each expected file.
void checkFileHolds(const char* path, const uint8_t* data, size_t size);

// Checks that no file is at `path`: reads fail and a read-only open gives null.
void checkFileMissing(const char* path);

#endif  // FIRMWARE_HARNESS_H
