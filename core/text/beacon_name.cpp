#include "core/text/beacon_name.h"

#include <algorithm>
#include <cstdio>

#include "core/text/safe_text.h"
#include "core/text/utf8.h"

bool beacon_is_unnamed(const uint8_t* name)
{
    return std::all_of(name, name + BEACON_NAME_BYTES, [](uint8_t byte) { return byte == BEACON_NO_NAME_BYTE; });
}

bool beacon_has_name(const uint8_t* name)
{
    return name[0] != 0 && !beacon_is_unnamed(name);
}

std::string beacon_name_latin1(const uint8_t* name, size_t count)
{
    // The marker test comes first because its bytes are also valid Latin-1 and would otherwise
    // come out as text. It reads BEACON_NAME_BYTES bytes whatever `count` says.
    if (beacon_is_unnamed(name))
        return {};
    size_t length = 0;
    // The count is tested before the byte is read, since a name that fills its field has no NUL to
    // stop at.
    while (length < count && name[length] != 0)
        ++length;
    return std::string(reinterpret_cast<const char*>(name), length);
}

std::string beacon_name_utf8(const uint8_t* name, size_t count)
{
    return utf8_from_latin1(beacon_name_latin1(name, count));
}

std::string beacon_name_safe(const uint8_t* name, size_t count)
{
    // ISO 8859-1 in UTF-8 is always valid: only the controls are replaced.
    return terminal_safe(beacon_name_utf8(name, count));
}

bool beacon_name_has_control(const uint8_t* name, size_t count)
{
    const std::string latin1 = beacon_name_latin1(name, count);
    return std::any_of(latin1.begin(), latin1.end(),
                       [](char c) { return is_beacon_name_control(static_cast<uint8_t>(c)); });
}

BeaconNameBytes beacon_no_name_bytes()
{
    BeaconNameBytes bytes;
    bytes.fill(BEACON_NO_NAME_BYTE);
    return bytes;
}

namespace {

// The user's text inside a message: quoted, and harmless on a terminal.
std::string quoted(const std::string& text)
{
    return "\"" + terminal_safe(text) + "\"";
}

}  // namespace

std::optional<std::string> check_beacon_name(const std::string& text, BeaconNameBytes* out)
{
    if (first_invalid_utf8(text) != std::string::npos)
        return "name: " + quoted(text) + " is not valid UTF-8 text (is the terminal or the file in another "
                                         "encoding?)";
    const std::optional<std::string> latin1 = latin1_from_utf8(text);
    // A name shown made safe holds U+FFFD where the beacon sent a control
    // character: given back as it was shown, it says so.
    if (text.find("\xEF\xBF\xBD") != std::string::npos)
        return "name: " + quoted(text) + " holds U+FFFD (\xEF\xBF\xBD), which stands for a control character "
                                         "the beacon sent; type the whole name in printable ISO 8859-1 characters";
    if (!latin1)
        return "name: " + quoted(text) + " has characters outside ISO 8859-1 (Latin-1); use at most " +
               std::to_string(BEACON_NAME_MAX_CHARS) + " Latin-1 characters";
    for (size_t i = 0; i < latin1->size(); ++i) {
        const auto code = static_cast<uint8_t>((*latin1)[i]);
        if (is_beacon_name_control(code)) {
            return "name: " + quoted(text) + " has a control character (" + code_point_text(code) + ") as character " +
                   std::to_string(i + 1) + "; names take printable ISO 8859-1 characters only";
        }
    }
    if (latin1->size() > BEACON_NAME_MAX_CHARS)
        return "name: " + quoted(text) + " has " + std::to_string(latin1->size()) + " characters; at most " +
               std::to_string(BEACON_NAME_MAX_CHARS) + " are allowed";
    BeaconNameBytes name{};
    std::copy(latin1->begin(), latin1->end(), name.begin());
    // Eight U+00FF are the bytes of no name: sent, they would take the name
    // away rather than set one.
    if (beacon_is_unnamed(name.data()))
        return "name: " + quoted(text) + " is what a beacon without a name sends; give another name";
    *out = name;
    return std::nullopt;
}

std::string beacon_name_characters(const std::string& utf8, size_t max_chars)
{
    std::string kept;
    size_t count = 0;
    uint32_t code = 0;
    for (size_t i = 0; i < utf8.size() && count < max_chars;) {
        const size_t length = decode_utf8(utf8, i, &code);
        // Skips a single byte, so that a good character right after a broken sequence is still
        // found.
        if (length == 0) {
            ++i;
            continue;
        }
        // Only kept characters count towards the limit: "a€b" with a limit of 2 gives "ab",
        // because the euro sign lies outside Latin-1 and uses up no place.
        if (code <= BEACON_NAME_MAX_CODE && !is_beacon_name_control(code)) {
            kept.append(utf8, i, length);
            ++count;
        }
        i += length;
    }
    return kept;
}

BeaconNameBytes beacon_name_from_box(const std::string& utf8)
{
    // Whatever a caller put in the box, a character the name cannot hold is
    // left out rather than wiping the whole name.
    const std::optional<std::string> latin1 = latin1_from_utf8(beacon_name_characters(utf8));
    // Without this, an empty box would give all NULs, an empty name, instead of the no-name
    // marker.
    if (!latin1 || latin1->empty())
        return beacon_no_name_bytes();
    BeaconNameBytes name{};
    std::copy(latin1->begin(), latin1->end(), name.begin());
    return name;
}
