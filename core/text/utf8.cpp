/*
 * Encoding and decoding of a single character each live in one function, and the string
 * conversions are loops over those two. A decoding loop advances by the length it gets back, so it
 * has to deal with 0 itself or it would never end. The optional results are all or nothing: one
 * bad character discards the text converted so far.
 */
#include "core/text/utf8.h"

#include <cstdio>

void append_utf8(std::string& out, uint32_t c)
{
    // The bounds are what 7, 11 and 16 bits can hold. U+00E9 takes the second branch: C0 | 3 is
    // C3, and 80 | 29 is A9.
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The index must lie inside the text. The code is written on success only, so after a 0 it still
// holds what the caller had there.
size_t decode_utf8(const std::string& text, size_t i, uint32_t* code)
{
    const auto lead = static_cast<uint8_t>(text[i]);
    if (lead < 0x80) {
        *code = lead;
        return 1;
    }
    size_t length = 0;
    uint32_t value = 0;
    uint32_t smallest = 0;
    // C0 and C1 could only begin overlong forms, and F5 upwards would exceed U+10FFFF, so they
    // fall through to the refusal together with stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1Fu, smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0Fu, smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07u, smallest = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop below, which reads the following bytes without a bounds check.
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<uint8_t>(text[i + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3Fu);
    }
    // The lead byte alone does not rule these out: E0 80 80 gives 0, below its smallest 0x800; ED
    // A0 80 gives the surrogate D800; F4 90 80 80 gives 0x110000.
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *code = value;
    return length;
}

size_t first_invalid_utf8(const std::string& text)
{
    uint32_t code = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t length = decode_utf8(text, i, &code);
        if (length == 0)
            return i;
        i += length;
    }
    return std::string::npos;
}

size_t first_multibyte_utf8(const std::string& text)
{
    uint32_t code = 0;
    // Moves by single bytes, so malformed ones are passed over: in E9 61 C3 A9 the result is 2.
    for (size_t i = 0; i < text.size(); ++i)
        if (static_cast<uint8_t>(text[i]) >= 0x80 && decode_utf8(text, i, &code) > 1)
            return i;
    return std::string::npos;
}

std::string utf8_from_latin1(const uint8_t* bytes, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        append_utf8(out, bytes[i]);
    return out;
}

std::string utf8_from_latin1(const std::string& bytes)
{
    return utf8_from_latin1(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string utf8_from_wide(const std::wstring& text)
{
    std::string out;
    for (const wchar_t c : text)
        append_utf8(out, static_cast<uint32_t>(c));
    return out;
}

std::optional<std::wstring> wide_from_utf8(const std::string& text)
{
    std::wstring out;
    uint32_t code = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t length = decode_utf8(text, i, &code);
        if (length == 0)
            return std::nullopt;
        out.push_back(static_cast<wchar_t>(code));
        i += length;
    }
    return out;
}

std::optional<std::string> latin1_from_utf8(const std::string& text)
{
    std::string out;
    uint32_t code = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t length = decode_utf8(text, i, &code);
        // The length is tested first because a failed decode leaves the previous character's code
        // in place.
        if (length == 0 || code > 0xFF)
            return std::nullopt;
        out.push_back(static_cast<char>(code));
        i += length;
    }
    return out;
}

std::string code_point_text(uint32_t code)
{
    char text[16];
    // Four digits are a minimum, so 0x1F600 prints as U+1F600; even eight digits fit the buffer.
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code));
    return text;
}
