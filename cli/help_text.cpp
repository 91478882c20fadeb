#include "cli/help_text.h"

#include <sstream>
#include <vector>

namespace {

// Characters, not bytes: continuation bytes of UTF-8 take no column.
size_t columns_of(const std::string& text)
{
    size_t count = 0;
    for (const char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// Where the line's text goes on when wrapped: under the description of an
// option line ("  --for TEXT    Stop after ..."), else under the line's
// first character. Never so far right that little room is left.
size_t continuation_indent(const std::string& line, size_t width)
{
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos)
        return 0;
    size_t indent = first;
    const size_t gap = line.find("  ", first);
    if (gap != std::string::npos) {
        const size_t description = line.find_first_not_of(' ', gap);
        if (description != std::string::npos)
            indent = description;
    }
    return indent * 2 > width ? first + 4 : indent;
}

void wrap_line(const std::string& line, size_t width, std::string& out)
{
    if (columns_of(line) <= width) {
        out += line + "\n";
        return;
    }
    const size_t indent = continuation_indent(line, width);
    const size_t first = line.find_first_not_of(' ');
    std::string current = line.substr(0, first);
    // The leading part up to the description stays as it is.
    size_t pos = first;
    if (indent > first && indent < line.size()) {
        current = line.substr(0, indent);
        pos = indent;
    }
    std::istringstream words(line.substr(pos));
    std::string word;
    bool line_has_word = false;
    while (words >> word) {
        if (line_has_word && columns_of(current) + 1 + columns_of(word) > width) {
            out += current + "\n";
            current = std::string(indent, ' ');
            line_has_word = false;
        }
        if (line_has_word)
            current += ' ';
        current += word;
        line_has_word = true;
    }
    out += current + "\n";
}

}  // namespace

std::string wrap_help(const std::string& text, size_t width)
{
    std::string out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        wrap_line(line, width, out);
    return out;
}
