/*
 * Converts between UTF-8 and the one-byte or wide text used elsewhere. Towards UTF-8, each unit is
 * taken as a character code and encoded by append_utf8. The way back can fail, since ISO 8859-1
 * has only 256 characters, and then yields nothing rather than a partial text.
 */
#include "cli/text.h"

#include "core/protocol/beacon_report.h"

namespace {

// The lead byte holds the top bits and each following byte six more: 0xE9 becomes C3 A9. Codes are
// not checked, so the caller must stay below 0x110000.
void append_utf8(std::string& out, uint32_t c)
{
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

}  // namespace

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

std::optional<std::string> latin1_from_utf8(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<uint8_t>(text[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        // Two bytes are the most a character up to U+00FF takes (C2 or C3 lead).
        if ((lead == 0xC2 || lead == 0xC3) && i + 1 < text.size() &&
            (static_cast<uint8_t>(text[i + 1]) & 0xC0) == 0x80) {
            // C3 A9 gives 3 << 6 | 0x29, which is 0xE9. With leads C2 and C3 the result lies
            // between 0x80 and 0xFF, so it fits one byte.
            out.push_back(static_cast<char>(((lead & 0x1F) << 6) | (static_cast<uint8_t>(text[i + 1]) & 0x3F)));
            i += 2;
            continue;
        }
        return std::nullopt;
    }
    return out;
}

std::string beacon_name_utf8(const uint8_t* name, size_t count)
{
    // All bytes must match: a single 0xFF among others is an ordinary character.
    bool unnamed = count > 0;
    for (size_t i = 0; i < count; ++i)
        unnamed = unnamed && name[i] == BEACON_NO_NAME_BYTE;
    if (unnamed)
        return {};
    // A name that fills all `count` bytes needs no NUL, as the length stops there.
    size_t length = 0;
    while (length < count && name[length] != 0)
        ++length;
    return utf8_from_latin1(name, length);
}
