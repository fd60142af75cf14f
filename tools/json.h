// JSON text for the machine-readable listings.
#ifndef VLFS_TOOL_JSON_H
#define VLFS_TOOL_JSON_H

#include <string>

namespace vlfs_tool {

// `bytes` as a quoted JSON string. Image paths are byte strings with no
// encoding: valid UTF-8 is kept, control characters are escaped, and each
// byte that is not part of valid UTF-8 becomes U+FFFD.
std::string jsonString(const std::string& bytes);

// True when `bytes` is valid UTF-8, so jsonString keeps it unchanged.
bool isUtf8(const std::string& bytes);

// `bytes` made safe for a terminal, for human-readable output: control
// characters (C0, DEL and the C1 range), bytes that are not part of valid
// UTF-8, and the backslash become C-style escapes ("\x1b", "\\"); all else
// is kept.
std::string terminalText(const std::string& bytes);

// `bytes` as lower-case hexadecimal, two digits a byte.
std::string hexBytes(const std::string& bytes);

}  // namespace vlfs_tool

#endif  // VLFS_TOOL_JSON_H
