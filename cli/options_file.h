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
    std::string error;              // empty when every file was read
};

// `args` without the program name. A file that cannot be read, or a line
// that is not an option, ends it with an error naming the file and line.
OptionsExpansion expand_options_files(const std::vector<std::string>& args);

inline constexpr char OPTIONS_FILE_OPTION[] = "--config";
