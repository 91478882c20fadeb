/*
 * Turns the bytes of a CSV file into UTF-8 text, or into a message saying why they cannot be read,
 * and works out which character separates its cells. decode_spreadsheet_text refuses workbooks,
 * marked UTF-16 or UTF-32 and NUL bytes first; the rest is read whole as UTF-8 or whole as
 * Windows-1252, never as a mixture. The separator comes either from an explicit first line
 * (separator_line) or from counting candidates in the first record (detect_separator). No state is
 * kept between calls.
 */
#include "cli/spreadsheet_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "core/text/safe_text.h"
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

// compare() stops at the end of a shorter text, which then differs from the prefix, so no length
// test is needed.
bool starts_with(const std::string& text, std::string_view prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

const char* encoding_name(TextEncoding encoding)
{
    return encoding == TextEncoding::WINDOWS_1252 ? "Windows-1252" : "UTF-8";
}

// The UTF-32 marks need their explicit length of 4. Taken as plain literals they would end at the
// first NUL: the first would shrink to UTF-16's mark, and the second to nothing, which every text
// starts with.
std::string wide_text_encoding(const std::string& bytes)
{
    // UTF-32 LE's mark begins with UTF-16 LE's: look at it first.
    if (starts_with(bytes, std::string_view("\xFF\xFE\0\0", 4)) ||
        starts_with(bytes, std::string_view("\0\0\xFE\xFF", 4)))
        return "UTF-32";
    if (starts_with(bytes, "\xFF\xFE") || starts_with(bytes, "\xFE\xFF"))
        return "UTF-16";
    return "";
}

// Each refusal returns with `error` set and before `utf8` is written. `encoding` proves nothing by
// itself: it is already WINDOWS_1252 when the last loop refuses a byte.
DecodedText decode_spreadsheet_text(const std::string& bytes)
{
    DecodedText decoded;
    // Only the bytes are passed on, as the file's name is not known here.
    if (const auto kind = workbook_kind(bytes)) {
        decoded.error = "the file is " + workbook_message(*kind);
        return decoded;
    }
    if (const std::string wide = wide_text_encoding(bytes); !wide.empty()) {
        decoded.error = "the file is " + wide + " text" + (wide == "UTF-16" ? " (\"Unicode text\")" : "") +
                        "; save it as \"CSV UTF-8\" or plain CSV";
        return decoded;
    }
    // NUL is a valid UTF-8 character, so it needs a test of its own. In UTF-16 every ASCII
    // character brings one along.
    if (const size_t nul = bytes.find('\0'); nul != std::string::npos) {
        decoded.error = "line " + std::to_string(line_of(bytes, nul)) +
                        " holds a NUL byte: the file is not text in UTF-8 or Windows-1252 (UTF-16 without a "
                        "byte order mark?)";
        return decoded;
    }
    decoded.had_bom = starts_with(bytes, UTF8_BOM);
    const std::string body = decoded.had_bom ? bytes.substr(3) : bytes;
    // `at` is an offset into `body`, so after a byte order mark it is 3 less than the offset in
    // the file. The line number is the same, as the mark holds no line feed. `error_detail` is the
    // message without its line; the refusals above do not set it.
    const auto fail_at = [&](size_t at, std::string detail) {
        decoded.error_at = at;
        decoded.error_detail = std::move(detail);
        decoded.error = "line " + std::to_string(line_of(body, at)) + ": " + decoded.error_detail;
        return decoded;
    };
    const size_t invalid = first_invalid_utf8(body);
    if (invalid == std::string::npos) {
        decoded.utf8 = body;
        return decoded;
    }
    const std::string byte_text = "the byte " + hex_byte(static_cast<uint8_t>(body[invalid]));
    if (decoded.had_bom)
        return fail_at(invalid, byte_text + " is not UTF-8, although the file starts with UTF-8's byte order "
                                              "mark: save the whole file again as \"CSV UTF-8\"");
    // UTF-8 names beside a byte that is not UTF-8: an ANSI editor's edit
    // of a UTF-8 file, or two files pasted together. Neither reading is
    // right for the whole file, and Windows-1252 would send the UTF-8 names
    // garbled.
    if (const size_t multibyte = first_multibyte_utf8(body); multibyte != std::string::npos) {
        // The decoded length lets the message quote the whole character, not just its first byte.
        uint32_t code = 0;
        const size_t length = decode_utf8(body, multibyte, &code);
        return fail_at(invalid, byte_text + " is not UTF-8, but line " + std::to_string(line_of(body, multibyte)) +
                                    " holds UTF-8 (\"" + terminal_safe(body.substr(multibyte, length)) +
                                    "\"): save the whole file again as \"CSV UTF-8\"");
    }
    // Reached only with an invalid byte and no multibyte UTF-8 anywhere. In "Caf\xE9" the last
    // byte is cut-off UTF-8, so it is read as U+00E9 and written as C3 A9.
    decoded.encoding = TextEncoding::WINDOWS_1252;
    std::string out;
    // A guess at the growth, as high bytes become two or three; the string still grows if it falls
    // short.
    out.reserve(body.size() + body.size() / 4);
    for (size_t i = 0; i < body.size(); ++i) {
        const auto byte = static_cast<uint8_t>(body[i]);
        uint32_t code = byte;
        if (byte >= 0x80 && byte <= 0x9F) {
            // Only 0x80-0x9F need the table: 0x80 is entry 0, U+20AC. The bytes from 0xA0 up equal
            // their code points.
            code = CP1252_HIGH[byte - 0x80];
            if (code == 0)
                return fail_at(i, "the byte " + hex_byte(byte) +
                                      " is neither UTF-8 nor Windows-1252; save the file as \"CSV UTF-8\"");
        }
        append_utf8(out, code);
    }
    decoded.utf8 = std::move(out);
    return decoded;
}

namespace {

// ASCII letters only, whatever the locale; the bytes of UTF-8 names pass unchanged.
std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The size is compared first, as the subtraction would wrap round for a text shorter than the
// suffix.
bool ends_with(const std::string& text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The signatures of a first entry, of an empty archive and of a split one.
bool is_zip(const std::string& bytes)
{
    return starts_with(bytes, "PK\x03\x04") || starts_with(bytes, "PK\x05\x06") || starts_with(bytes, "PK\x07\x08");
}

// An OpenDocument archive stores its media type first, uncompressed, as the
// entry "mimetype" right after the 30-byte local header.
std::string opendocument_type(const std::string& bytes)
{
    constexpr size_t NAME_AT = 30;
    constexpr std::string_view NAME = "mimetype";
    if (bytes.size() < NAME_AT + NAME.size() || bytes.compare(NAME_AT, NAME.size(), NAME) != 0)
        return {};
    // The entry's length is not read, so the result may run on into the bytes behind the type.
    // Callers must compare its beginning, not the whole.
    return bytes.substr(NAME_AT + NAME.size(), 80);
}

std::optional<std::string> kind_by_content(const std::string& bytes)
{
    if (is_zip(bytes)) {
        const std::string type = opendocument_type(bytes);
        if (starts_with(type, "application/vnd.oasis.opendocument.spreadsheet"))
            return "an OpenDocument spreadsheet (.ods)";
        if (!type.empty())
            return "an OpenDocument file";
        // ZIP keeps entry names uncompressed, so Excel's "xl/" folder shows without unpacking.
        if (bytes.find("xl/") != std::string::npos)
            return "an Excel workbook (.xlsx)";
        return std::nullopt;  // a ZIP archive: what it holds, the name may say
    }
    // The signature of the compound file container. Excel wraps encrypted .xlsx files in it too,
    // hence the two kinds in one message.
    if (starts_with(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        return "an Excel 97-2003 workbook (.xls) or a password-protected workbook";
    // XML may follow a byte order mark (3 bytes) and blanks. XML with neither namespace is no
    // workbook here.
    const size_t start = bytes.find_first_not_of(" \t\r\n", starts_with(bytes, UTF8_BOM) ? 3 : 0);
    if (start != std::string::npos && bytes.compare(start, 5, "<?xml") == 0) {
        if (bytes.find("urn:oasis:names:tc:opendocument:xmlns:office") != std::string::npos)
            return "an OpenDocument flat XML file (.fods)";
        if (bytes.find("urn:schemas-microsoft-com:office:spreadsheet") != std::string::npos)
            return "an Excel XML spreadsheet";
    }
    return std::nullopt;
}

std::optional<std::string> kind_by_name(const std::string& name)
{
    const std::string lowered = lower(name);
    // The dot belongs to each ending, so at most one can match: "a.xlsx" does not end in ".xls",
    // nor "a.fods" in ".ods".
    const struct {
        std::string_view ending;
        const char* kind;
    } endings[] = {
        {".xlsx", "an Excel workbook (.xlsx)"},
        {".xlsm", "an Excel workbook (.xlsm)"},
        {".xlsb", "an Excel binary workbook (.xlsb)"},
        {".xltx", "an Excel template (.xltx)"},
        {".xls", "an Excel 97-2003 workbook (.xls)"},
        {".ods", "an OpenDocument spreadsheet (.ods)"},
        {".ots", "an OpenDocument template (.ots)"},
        {".fods", "an OpenDocument flat XML file (.fods)"},
        {".numbers", "a Numbers spreadsheet (.numbers)"},
    };
    for (const auto& e : endings)
        if (ends_with(lowered, e.ending))
            return std::string(e.kind);
    return std::nullopt;
}

}  // namespace

// Content goes before the name, so a workbook renamed to .csv is still found. The name alone is
// enough too: plain text called a.xlsx is reported as a workbook. "a ZIP archive" comes last, so
// that the name can first say something more exact.
std::optional<std::string> workbook_kind(const std::string& bytes, const std::string& name)
{
    if (auto kind = kind_by_content(bytes))
        return kind;
    if (auto kind = kind_by_name(name))
        return kind;
    if (is_zip(bytes))
        return std::string("a ZIP archive");
    return std::nullopt;
}

std::string workbook_message(const std::string& kind)
{
    return kind + ", not a CSV file: open it and save the sheet as CSV (Excel: \"CSV UTF-8\"; LibreOffice: "
                  "\"Text CSV\", character set UTF-8), then give that file";
}

SeparatorLine separator_line(const std::string& text)
{
    SeparatorLine found;
    // Without a line end find_first_of gives npos, the largest size_t, and min picks the text's
    // size. The length leaves the line end out and is set even when this is no separator line.
    const size_t end = std::min(text.find_first_of("\r\n"), text.size());
    std::string line = text.substr(0, end);
    found.length = end;
    // A spreadsheet that opened the file as it is and saved it again keeps
    // the line as a cell: quoted where it holds the separator, and followed
    // by the empty cells of the other columns.
    const bool quoted = starts_with(line, "\"");
    if (quoted)
        line.erase(0, 1);
    if (lower(line.substr(0, 4)) != "sep=")
        return found;
    // Set before the separator is checked, so a line that is refused has both `present` and
    // `error`.
    found.present = true;
    std::string named = line.substr(4);
    if (quoted) {
        // The search starts at 1 because position 0 is the separator. From "sep=;";; the opening
        // quote is gone already and `named` is ;";; so dropping the quote at 1 leaves ;;; and the
        // separator is a semicolon.
        const size_t close = named.find('"', 1);
        if (close != std::string::npos)
            named.erase(close, 1);
    }
    if (starts_with(named, "\\t"))  // written out as a backslash and t
        named.replace(0, 2, "\t");
    // A bare "sep=" gives '\0', which is not a known separator and ends in the error below.
    const char separator = named.empty() ? '\0' : named[0];
    const bool known = separator == ',' || separator == ';' || separator == '\t';
    const bool rest_empty_cells = named.find_first_not_of(",;\t", 1) == std::string::npos;
    if (!known || !rest_empty_cells) {
        found.error = "line 1: the separator line names a separator that is not read here; write sep=, or sep=; "
                      "or sep= and a tab";
        return found;
    }
    found.separator = separator;
    return found;
}

// Counts in the first record only, outside quotes; a line break inside quotes does not end it. A
// doubled quote flips `quoted` twice and so changes nothing. For a;b;"c,d",e there are two
// semicolons and one comma, so the semicolon wins.
char detect_separator(const std::string& text)
{
    size_t counts[3] = {};
    const char separators[3] = {',', ';', '\t'};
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
    // Only a higher count replaces the best, so a tie goes to the earlier candidate, and a record
    // with no separator at all gives the comma.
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
