// Text conversions of the tool: the beacons' byte texts are ISO 8859-1, the
// terminal and the files speak UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Appends one character (below 0x110000) in UTF-8.
void append_utf8(std::string& out, uint32_t code);

// The offset of the first byte that does not belong to well-formed UTF-8
// (overlong forms, surrogates and cut sequences included); npos when all is.
size_t first_invalid_utf8(const std::string& text);

// Each byte becomes the character with the same code, in UTF-8.
std::string utf8_from_latin1(const uint8_t* bytes, size_t count);
std::string utf8_from_latin1(const std::string& bytes);

// Wide text whose characters are all below 0x110000, in UTF-8.
std::string utf8_from_wide(const std::wstring& text);

// UTF-8 text as ISO 8859-1 bytes; nothing when the text is not valid UTF-8
// or holds a character above U+00FF.
std::optional<std::string> latin1_from_utf8(const std::string& text);

// Text that is safe to show on a terminal: every control character (C0,
// DEL, C1) and every byte that is not UTF-8 becomes U+FFFD, so a name heard
// over the air or an echoed argument cannot move the cursor or clear the
// screen. Line ends are controls too: the result is one line.
std::string terminal_safe(const std::string& utf8);

// JSON text as a terminal may see it: JSON escapes C0 controls itself but
// passes DEL and the C1 controls (U+0080-U+009F) through, and a terminal
// may act on those; they become \u escapes, which mean the same to a JSON
// reader.
std::string json_terminal_safe(const std::string& json);

// A beacon's name up to its first NUL, in UTF-8; empty for a beacon without
// a name (eight 0xFF bytes).
std::string beacon_name_utf8(const uint8_t* name, size_t count);
