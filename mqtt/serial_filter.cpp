/*
 * Turns the text of a serials file into a set of numbers, putting each cleaned line through the
 * same check as the serial in a set topic.
 */
#include "mqtt/serial_filter.h"

#include "core/settings/settings_check.h"
#include "mqtt/set_command.h"

namespace mqtt {

namespace {

std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::string> read_serials_text(const std::string& text, const std::string& file_name,
                                             std::set<uint32_t>* out)
{
    size_t line_number = 0;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        line_number += 1;
        // After the last line the start moves past the size, which ends the loop; text ending in a
        // newline gives one more empty line, skipped below.
        start = end == std::string::npos ? text.size() + 1 : end + 1;
        if (const size_t hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        line = trimmed(line);
        if (line.empty())
            continue;
        uint32_t serial = 0;
        if (auto problem = check_serial_segment(line, &serial))
            return file_name + " line " + std::to_string(line_number) + ": " + *problem;
        // Serials from lines before a bad one stay in the set; a repeated serial changes nothing.
        out->insert(serial);
    }
    return std::nullopt;
}

}  // namespace mqtt
