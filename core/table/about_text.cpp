// The About box's message.
#include "core/table/about_text.h"

#include <cstddef>

namespace {

constexpr size_t MODULE_KIND_INDEX = 2;  // the third character

std::wstring widen(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    // Going through unsigned char keeps the byte's code: 0xE9 becomes wide 0xE9, where a signed
    // char would be sign-extended from a negative value.
    for (const char c : text)
        out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::wstring dressed_module_text(const std::string& module_text)
{
    std::wstring text = widen(module_text);
    // Fewer than three characters leave nothing at index 2 to read or replace.
    if (text.size() <= MODULE_KIND_INDEX)
        return text;

    const wchar_t kind = text[MODULE_KIND_INDEX];
    if (kind == L'.')
        return text + L".0000";
    text[MODULE_KIND_INDEX] = L'.';
    return text + (kind == L'A' ? L".0001" : L".????");
}

std::wstring about_message(const std::string& device_text, const std::string& module_text,
                           const AboutWords& words)
{
    std::wstring message = words.program_line;
    message += words.device_prefix;
    message += device_text.empty() ? words.not_known_yet : widen(device_text);
    message += words.module_prefix;
    if (module_text.empty()) {
        message += words.not_known_yet;
    } else {
        message += ABOUT_MODULE_KIND;
        message += dressed_module_text(module_text);
    }
    return message;
}
