// Error messages: one line on stderr, "vlfs: FILE: CAUSE".
#ifndef VLFS_TOOL_REPORT_H
#define VLFS_TOOL_REPORT_H

#include <string>

namespace vlfs_tool {

// Prints "vlfs: FILE: CAUSE" on stderr and returns 1, the failure status, so
// a command can `return fail(...)`.
int fail(const std::string& file, const std::string& cause);

// The system's message for an errno value, or `otherwise` when `err` is 0:
// not every failing library call leaves errno set.
std::string systemMessage(int err, const char* otherwise = "failed");

}  // namespace vlfs_tool

#endif  // VLFS_TOOL_REPORT_H
