/*
 * Brings the bytes of a spreadsheet's text file to UTF-8 and finds its field separator. Decoding
 * goes by elimination: UTF-32 and UTF-16 marks, then NUL bytes, then a UTF-8 check, and only text
 * that fails this last check without a mark is read as Windows-1252. Failures come back in the
 * result's error text, with no exception of their own.
 */
#include "cli/spreadsheet_text.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "core/text/utf8.h"

namespace {

// Windows-1252's characters for the bytes 0x80-0x9F; 0 where the code page
// has none (0x81, 0x8D, 0x8F, 0x90, 0x9D).
constexpr uint16_t CP1252_HIGH[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

int line_of(const std::string& text, size_t offset)
{
    int line = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i)
        line += text[i] == '\n';
    return line;
}

std::string hex_byte(uint8_t byte)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

// The view carries its length, so a mark may hold NUL bytes. From a plain literal the UTF-32 LE
// mark would shrink to FF FE and match UTF-16 too. Text shorter than the prefix does not match.
bool starts_with(const std::string& text, std::string_view prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

const char* encoding_name(TextEncoding encoding)
{
    return encoding == TextEncoding::WINDOWS_1252 ? "Windows-1252" : "UTF-8";
}

DecodedText decode_spreadsheet_text(const std::string& bytes)
{
    DecodedText decoded;
    // UTF-32 LE's mark begins with UTF-16 LE's: look at it first.
    if (starts_with(bytes, std::string_view("\xFF\xFE\0\0", 4)) ||
        starts_with(bytes, std::string_view("\0\0\xFE\xFF", 4))) {
        decoded.error = "the file is UTF-32 text; save it as \"CSV UTF-8\" or plain CSV";
        return decoded;
    }
    if (starts_with(bytes, "\xFF\xFE") || starts_with(bytes, "\xFE\xFF")) {
        decoded.error = "the file is UTF-16 text (\"Unicode text\"); save it as \"CSV UTF-8\" or plain CSV";
        return decoded;
    }
    // NUL is a valid UTF-8 character, so the check further down would let it through.
    if (const size_t nul = bytes.find('\0'); nul != std::string::npos) {
        decoded.error = "line " + std::to_string(line_of(bytes, nul)) +
                        " holds a NUL byte: the file is not text in UTF-8 or Windows-1252 (UTF-16 without a "
                        "byte order mark?)";
        return decoded;
    }
    decoded.had_bom = starts_with(bytes, UTF8_BOM);
    const std::string body = decoded.had_bom ? bytes.substr(3) : bytes;
    const size_t invalid = first_invalid_utf8(body);
    if (invalid == std::string::npos) {
        decoded.utf8 = body;
        return decoded;
    }
    if (decoded.had_bom) {
        decoded.error = "line " + std::to_string(line_of(body, invalid)) + ": the byte " +
                        hex_byte(static_cast<uint8_t>(body[invalid])) +
                        " is not UTF-8, although the file starts with UTF-8's byte order mark";
        return decoded;
    }
    // Plain ASCII never gets here, as it is valid UTF-8. A lone E9 before a comma does, and comes
    // out as C3 A9.
    decoded.encoding = TextEncoding::WINDOWS_1252;
    std::string out;
    out.reserve(body.size() + body.size() / 4);
    for (size_t i = 0; i < body.size(); ++i) {
        const auto byte = static_cast<uint8_t>(body[i]);
        // Outside 0x80-0x9F the code page agrees with Unicode, so the byte is the code; 0x80 goes
        // through the table to 0x20AC.
        uint32_t code = byte;
        if (byte >= 0x80 && byte <= 0x9F) {
            code = CP1252_HIGH[byte - 0x80];
            // The text so far is in `out`, so decoded.utf8 is still empty on this error.
            if (code == 0) {
                decoded.error = "line " + std::to_string(line_of(body, i)) + ": the byte " + hex_byte(byte) +
                                " is neither UTF-8 nor Windows-1252; save the file as \"CSV UTF-8\"";
                return decoded;
            }
        }
        append_utf8(out, code);
    }
    decoded.utf8 = std::move(out);
    return decoded;
}

char detect_separator(const std::string& text)
{
    size_t counts[3] = {};
    const char separators[3] = {',', ';', '\t'};
    // A doubled quote inside a field flips this twice and changes nothing. Line ends within quotes
    // do not end the first line. For "a,b";c;d the comma is skipped and the semicolon wins with
    // two.
    bool quoted = false;
    for (const char c : text) {
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c == '\n' || c == '\r'))
            break;
        else if (!quoted)
            for (int s = 0; s < 3; ++s)
                counts[s] += c == separators[s];
    }
    // Only a higher count replaces the best, so a tie goes to the earlier entry: a,b;c gives the
    // comma.
    int best = 0;
    for (int s = 1; s < 3; ++s)
        if (counts[s] > counts[best])
            best = s;
    return separators[best];
}

const char* separator_name(char separator)
{
    switch (separator) {
    case ';': return "semicolon";
    case '\t': return "tab";
    default: return "comma";
    }
}
