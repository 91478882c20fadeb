// UTF-8, the one encoding the core's texts travel in; ISO 8859-1 bytes and
// wide text (one character per unit) converted to and from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

inline constexpr uint32_t UNICODE_REPLACEMENT_CHARACTER = 0xFFFD;

// The control characters (C0, DEL and C1): they break lines or drive a
// terminal wherever text is shown, and brokers refuse them in names.
constexpr bool is_control_character(uint32_t code)
{
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

// A character as messages name it: "U+001B" (four hex digits at least).
std::string code_point_text(uint32_t code);

// Appends one character (below 0x110000) in UTF-8.
void append_utf8(std::string& out, uint32_t code);

// The character that starts at `at` and its length in bytes; a length of 0
// when the bytes there are not well-formed UTF-8 (overlong forms,
// surrogates and cut sequences included).
size_t decode_utf8(const std::string& text, size_t at, uint32_t* code);

// The offset of the first byte that does not belong to well-formed UTF-8;
// npos when all is.
size_t first_invalid_utf8(const std::string& text);

// The offset of the first well-formed sequence of two or more bytes (a
// character above U+007F); npos when there is none, as in ASCII text or in
// text of a single-byte code page that happens not to form one.
size_t first_multibyte_utf8(const std::string& text);

// Each byte becomes the character with the same code, in UTF-8.
std::string utf8_from_latin1(const uint8_t* bytes, size_t count);
std::string utf8_from_latin1(const std::string& bytes);

// Wide text whose characters are all below 0x110000, in UTF-8.
std::string utf8_from_wide(const std::wstring& text);

// UTF-8 text as wide text; nothing when it is not valid UTF-8.
std::optional<std::wstring> wide_from_utf8(const std::string& text);

// UTF-8 text as ISO 8859-1 bytes; nothing when the text is not valid UTF-8
// or holds a character above U+00FF.
std::optional<std::string> latin1_from_utf8(const std::string& text);
