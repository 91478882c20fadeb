/*
 * Turns arguments that name an options file into one flat argument list, and remembers for later
 * error messages which file line each came from. expand_options_files walks the arguments and has
 * read_options_file append each line as a single `--name=value` or `--name`. Arguments and origins
 * grow in step, so one index serves both lists. The result is then stored by
 * remember_option_origins in a file-wide variable that both option_origin lookups search; before
 * that call they find nothing and return an empty origin.
 */
#include "cli/options_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>

#include "cli/spreadsheet_text.h"

namespace {

std::string trimmed(const std::string& text)
{
    // The carriage return counts as a blank, so a file with CRLF line ends reads the same.
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool is_option_name(const std::string& name)
{
    // A leading dash is refused, so `--count = 5` in a file is an error, while `count = 5` becomes
    // `--count=5`.
    if (name.empty() || name.front() == '-')
        return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    return true;
}

// A value may be quoted to keep blanks at its ends.
std::string unquoted(const std::string& value)
{
    // The length test keeps a lone quote as it is. Only one matching outer pair goes, and no
    // escapes are read inside it.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// The options of one file, appended to `out`; an error text, or empty.
std::string read_options_file(const std::string& path, std::vector<std::string>& out,
                              std::vector<std::string>& origins)
{
    struct stat info{};
    if (stat(path.c_str(), &info) != 0)
        return "cannot read the options file " + path + ": " + std::strerror(errno);
    // Checked before opening, because opening a named pipe could block until something writes to
    // it.
    if (!S_ISREG(info.st_mode))
        return "the options file " + path + " is not a file";
    std::ifstream file(path);
    if (!file)
        return "cannot read the options file " + path + ": " + std::strerror(errno);
    std::string line;
    // Blank and comment lines are counted too, so the number matches what an editor shows.
    for (int number = 1; std::getline(file, line); ++number) {
        if (number == 1) {
            if (const std::string wide = wide_text_encoding(line); !wide.empty())
                return "the options file " + path + " is " + wide + " text; save it as UTF-8 (Notepad: \"UTF-8\")";
            // Left in place, the byte order mark would become part of the first name, and
            // is_option_name would refuse it.
            if (line.rfind(UTF8_BOM, 0) == 0)
                line.erase(0, std::string_view(UTF8_BOM).size());
        }
        line = trimmed(line);
        if (line.empty() || line.front() == '#')
            continue;
        // Only the first equals sign splits: `a = b=c` gives `--a=b=c`. Without one, the whole
        // line is the name.
        const size_t equals = line.find('=');
        const std::string name = trimmed(line.substr(0, equals));
        const std::string where = path + " line " + std::to_string(number);
        if (!is_option_name(name))
            return where + ": \"" + name + "\" is not an option name (write `name = value`)";
        if (std::string("--") + name == OPTIONS_FILE_OPTION)
            return where + ": an options file cannot name another";
        // One argument, so that a value that starts with a dash stays a value.
        out.push_back("--" + name +
                      (equals == std::string::npos ? "" : "=" + unquoted(trimmed(line.substr(equals + 1)))));
        origins.push_back(where);
    }
    // getline stops the loop at the end of the file and on a read error alike; only the latter
    // sets bad().
    if (file.bad())
        return "cannot read the options file " + path + ": " + std::strerror(errno);
    return "";
}

}  // namespace

OptionsExpansion expand_options_files(const std::vector<std::string>& args)
{
    OptionsExpansion result;
    const std::string with_value = std::string(OPTIONS_FILE_OPTION) + "=";
    for (size_t i = 0; i < args.size(); ++i) {
        std::string path;
        if (args[i] == OPTIONS_FILE_OPTION) {
            if (i + 1 >= args.size()) {
                result.error = std::string(OPTIONS_FILE_OPTION) + " needs a file";
                return result;
            }
            path = args[++i];
        } else if (args[i].rfind(with_value, 0) == 0) {
            path = args[i].substr(with_value.size());
        } else if (args[i] == "--") {
            // From `--` on, everything is copied untouched, even a later `--config`; resize gives
            // these arguments empty origins.
            result.args.insert(result.args.end(), args.begin() + static_cast<long>(i), args.end());
            result.origins.resize(result.args.size());
            return result;
        } else {
            result.args.push_back(args[i]);
            result.origins.emplace_back();
            continue;
        }
        // On failure the options before the bad line are already in the result, so a caller must
        // test the error before using the arguments.
        result.error = read_options_file(path, result.args, result.origins);
        if (!result.error.empty())
            return result;
    }
    return result;
}

namespace {

OptionsExpansion remembered;

}  // namespace

void remember_option_origins(const OptionsExpansion& expanded)
{
    remembered = expanded;
}

std::string option_origin(const std::string& option)
{
    // The last one counts, as in the parse.
    std::string origin;
    for (size_t i = 0; i < remembered.args.size() && i < remembered.origins.size(); ++i) {
        const std::string& arg = remembered.args[i];
        if (arg == "--")
            break;
        // The equals sign in the prefix keeps `--count` from matching `--counter=3`.
        if (arg == option || arg.rfind(option + "=", 0) == 0)
            origin = remembered.origins[i];
    }
    return origin;
}

std::string with_origin(const std::string& origin, const std::string& text)
{
    return origin.empty() ? text : origin + ": " + text;
}

std::string option_origin(const std::string& option, const std::string& value)
{
    std::string origin;
    for (size_t i = 0; i < remembered.args.size() && i < remembered.origins.size(); ++i) {
        const std::string& arg = remembered.args[i];
        if (arg == "--")
            break;
        // A value in the next argument counts as well as the joined form; the origin is that of
        // the option word.
        const bool apart = arg == option && i + 1 < remembered.args.size() && remembered.args[i + 1] == value;
        if (apart || arg == option + "=" + value)
            origin = remembered.origins[i];
    }
    return origin;
}
