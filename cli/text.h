// Text conversions of the tool: the beacons' byte texts are ISO 8859-1, the
// terminal and the files speak UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Each byte becomes the character with the same code, in UTF-8.
std::string utf8_from_latin1(const uint8_t* bytes, size_t count);
std::string utf8_from_latin1(const std::string& bytes);

// Wide text whose characters are all below 0x110000, in UTF-8.
std::string utf8_from_wide(const std::wstring& text);

// UTF-8 text as ISO 8859-1 bytes; nothing when the text is not valid UTF-8
// or holds a character above U+00FF.
std::optional<std::string> latin1_from_utf8(const std::string& text);

// A beacon's name up to its first NUL, in UTF-8; empty for a beacon without
// a name (eight 0xFF bytes).
std::string beacon_name_utf8(const uint8_t* name, size_t count);
