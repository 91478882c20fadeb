// The message of the About box: program version and the firmware texts the
// dongle reported. Byte texts; each byte becomes the wide character with the
// same code (ISO 8859-1).
#pragma once

#include <string>

inline constexpr wchar_t ABOUT_PROGRAM_LINE[] = L"MORV Beacon Configurator ver. 2.10";
inline constexpr wchar_t ABOUT_DEVICE_PREFIX[] = L"\r\nDevice firmware version: ";
inline constexpr wchar_t ABOUT_MODULE_PREFIX[] = L"\r\nModule firmware info: ";
inline constexpr wchar_t ABOUT_MODULE_KIND[] = L"KX2B.";  // before a reported module text
// In place of a firmware text the dongle has not reported yet.
inline constexpr wchar_t ABOUT_NOT_KNOWN_YET[] = L"not known yet";

// The module text as shown: its third character tells the ending. "." keeps
// the text and adds ".0000"; "A" becomes "." and adds ".0001"; anything else
// becomes "." and adds ".????". A text too short to have a third character
// (empty before the first module-information frame) is shown as it is.
std::wstring dressed_module_text(const std::string& module_text);

// The words of the message, in the user's language where the front end has
// them; English by default.
struct AboutWords {
    std::wstring program_line = ABOUT_PROGRAM_LINE;
    std::wstring device_prefix = ABOUT_DEVICE_PREFIX;
    std::wstring module_prefix = ABOUT_MODULE_PREFIX;
    std::wstring not_known_yet = ABOUT_NOT_KNOWN_YET;
};

// The whole message: three lines joined by "\r\n". A text not reported yet
// (empty) reads "not known yet", without the module's "KX2B." before it.
std::wstring about_message(const std::string& device_text, const std::string& module_text,
                           const AboutWords& words = AboutWords());
