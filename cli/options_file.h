// Options read from a file (--config FILE), for a service whose options live
// in /etc: each line is `name = value`, or a bare `name` for a flag, with
// the option's name as on the command line without its dashes; blank lines
// and lines starting with # are skipped. The options take the place of
// `--config FILE` among the arguments, so the command line's own checks and
// messages apply to them, and an option given after --config wins where the
// last one counts.
#pragma once

#include <string>
#include <vector>

struct OptionsExpansion {
    std::vector<std::string> args;  // with every --config FILE replaced
    // Where each argument came from, beside it: "FILE line N" for an option
    // read from a file, empty for one given on the command line.
    std::vector<std::string> origins;
    std::string error;              // empty when every file was read
};

// `args` without the program name. A file that cannot be read, or a line
// that is not an option, ends it with an error naming the file and line.
OptionsExpansion expand_options_files(const std::vector<std::string>& args);

inline constexpr char OPTIONS_FILE_OPTION[] = "--config";

// The options read from files, kept for the checks made after the parse:
// an option's value refused later still names the file and line it came
// from. Set once in main, before the subcommand runs.
void remember_option_origins(const OptionsExpansion& expanded);
// "FILE line N" when the option (as "--count") that counts came from a
// file, else empty.
std::string option_origin(const std::string& option);
// The same for one value of an option that may be given several times (as
// "--serial"): the origin of the last occurrence carrying `value`.
std::string option_origin(const std::string& option, const std::string& value);
// `text` placed where it came from: "FILE line N: text", or `text` alone
// for an empty origin (the command line).
std::string with_origin(const std::string& origin, const std::string& text);
