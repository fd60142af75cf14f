/*
 * Turns raw path bytes into JSON string literals, terminal-safe text or hex. Each converter walks
 * the input with utf8Length and decides, sequence by sequence, whether to copy, escape or replace
 * it. A byte that starts no valid sequence advances by one, so decoding resumes at the next byte.
 */
#include "json.h"

#include <cstdio>

namespace vlfs_tool {

namespace {

// Length of the valid UTF-8 sequence at `s[i]`, or 0 when there is none
// (overlong forms, surrogates and code points past U+10FFFF are invalid).
size_t utf8Length(const std::string& s, size_t i) {
    // Reads past the end as 0, which fails every continuation check, so a truncated sequence
    // yields 0 without reading out of range.
    const auto at = [&s](size_t k) { return k < s.size() ? (unsigned char)s[k] : 0u; };
    const unsigned c = at(i);
    if (c < 0x80) return 1;
    const auto cont = [&](size_t k) { return (at(k) & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // After E0 the second byte must reach A0, which excludes overlong forms; after ED it stops
        // at 9F, so ED A0 80 (U+D800, a surrogate) is rejected.
        const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return at(i + 1) >= lo && at(i + 1) <= hi && cont(i + 2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // After F0 the second byte starts at 90 (no overlong form); after F4 it ends at 8F, so F4
        // 90 80 80, past U+10FFFF, is rejected.
        const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return at(i + 1) >= lo && at(i + 1) <= hi && cont(i + 2) && cont(i + 3) ? 4 : 0;
    }
    return 0;
}

}  // namespace

bool isUtf8(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = utf8Length(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string jsonString(const std::string& bytes) {
    std::string out = "\"";
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char c = bytes[i];
        const size_t n = utf8Length(bytes, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            ++i;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[7];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            ++i;
        } else {
            out.append(bytes, i, n);
            i += n;
        }
    }
    return out + "\"";
}

std::string terminalText(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char c = bytes[i];
        size_t n = utf8Length(bytes, i);
        // U+0080 to U+009F, the C1 controls, are 0xC2 0x80 to 0xC2 0x9F.
        const bool c1 = n == 2 && c == 0xC2 && (unsigned char)bytes[i + 1] < 0xA0;
        if (c == '\\') {
            out += "\\\\";
        } else if (n == 0 || c < 0x20 || c == 0x7F || c1) {
            n = c1 ? 2 : 1;
            for (size_t k = 0; k < n; ++k) {
                char escaped[5];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", (unsigned char)bytes[i + k]);
                out += escaped;
            }
        } else {
            out.append(bytes, i, n);
        }
        i += n;
    }
    return out;
}

std::string hexBytes(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

}  // namespace vlfs_tool
