/*
 * Both functions copy their input front to back into a new string and replace what a terminal
 * might act on. The first decodes whole characters, while the second compares bytes and leaves the
 * rest of the JSON as it came.
 */
#include "core/text/safe_text.h"

#include <cstdint>
#include <cstdio>

#include "core/text/beacon_name.h"
#include "core/text/utf8.h"

std::string terminal_safe(const std::string& utf8)
{
    std::string out;
    out.reserve(utf8.size());
    uint32_t code = 0;
    for (size_t i = 0; i < utf8.size();) {
        const size_t length = decode_utf8(utf8, i, &code);
        if (length == 0 || is_control_character(code)) {
            append_utf8(out, UNICODE_REPLACEMENT_CHARACTER);
            // A malformed sequence is passed one byte at a time: a cut E2 82 gives two U+FFFD, the
            // control C2 9B just one.
            i += length == 0 ? 1 : length;
            continue;
        }
        out.append(utf8, i, length);
        i += length;
    }
    return out;
}

std::string json_terminal_safe(const std::string& json)
{
    std::string out;
    out.reserve(json.size());
    for (size_t i = 0; i < json.size(); ++i) {
        const auto byte = static_cast<uint8_t>(json[i]);
        // DEL is one byte; a C1 control is C2 80-9F in UTF-8. Every other
        // byte, the continuation bytes of other characters above all, stays.
        uint32_t code = 0;
        if (byte == 0x7F) {
            code = byte;
        } else if (byte == 0xC2 && i + 1 < json.size()) {
            const auto next = static_cast<uint8_t>(json[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                code = next;
                // Takes the second byte along with its C2, so the pair ends as one escape.
                ++i;
            }
        }
        // Zero can mean "copy the byte", since the codes set above are 7F to 9F.
        if (code != 0) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
            out += escape;
        } else {
            out += json[i];
        }
    }
    return out;
}
