// The About box's message.
#include <gtest/gtest.h>

#include "core/table/about_text.h"

namespace {

TEST(AboutText, MessageFromTheFirmwareTexts)
{
    const std::wstring first = L"MORV Beacon Configurator ver. 2.10\r\nDevice firmware version: ";
    // Ends in the prefix that a known module text gets; the cases without one spell out their line
    // instead.
    const std::wstring module = L"\r\nModule firmware info: KX2B.";
    const struct {
        const char* label;
        std::string device;
        std::string module;
        std::wstring message;
    } cases[] = {
        {"A: version 1", "1.27", "12A3456", first + L"1.27" + module + L"12.3456.0001"},
        {"dot: unchanged", "1.27", "01.2345", first + L"1.27" + module + L"01.2345.0000"},
        {"other: unknown", "1.27", "12B3456", first + L"1.27" + module + L"12.3456.????"},
        // Not an empty value followed by "KX2B.".
        {"nothing reported yet", "", "",
         first + L"not known yet\r\nModule firmware info: not known yet"},
        {"only the device text", "1.27", "", first + L"1.27\r\nModule firmware info: not known yet"},
        {"too short for a kind", "V2", "12", first + L"V2" + module + L"12"},
        {"three characters", "", "12A", first + L"not known yet" + module + L"12..0001"},
        {"Latin-1 bytes", "\xB5" "C", "ab\xE9", first + L"\u00b5" L"C" + module + L"ab..????"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.message, about_message(c.device, c.module)) << c.label;
}

TEST(AboutText, ThreeLines)
{
    // Written out whole, this also shows that no line break follows the last line.
    const std::wstring message = about_message("1.27", "12A3456");
    EXPECT_EQ(L"MORV Beacon Configurator ver. 2.10\r\n"
              L"Device firmware version: 1.27\r\n"
              L"Module firmware info: KX2B.12.3456.0001",
              message);
}

}  // namespace
