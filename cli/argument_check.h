// The command line (and the options files in it) checked against the
// parser's own list of subcommands and options before the parser sees it,
// so that every usage error is told in the tool's words: an unknown option
// with the nearest one ("did you mean --format?"), a value missing, an
// option given twice, a value outside its choices, an argument too many, a
// required option left out. An argument read from an options file is named
// by its file and line. The parser's own messages stay behind for the rare
// case this does not foresee (see usage_error_text).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

struct UsageError {
    std::string program;  // "morv monitor": whose --help explains it
    std::string text;     // "unknown option --formt; did you mean --format?"
};

// `args` without the program name, `origins` beside them (see
// OptionsExpansion). Nothing when the parser may take them.
std::optional<UsageError> check_arguments(CLI::App& app, const std::vector<std::string>& args,
                                          const std::vector<std::string>& origins);

// A parse error the check above let through, in the tool's words.
std::string usage_error_text(const CLI::ParseError& error);

// Gives every option that takes a value a name for it that says what it is
// (--from FILE, --tx DBM, --format json|csv|table), in help and messages,
// in place of the parser's TEXT or INT.
void name_option_values(CLI::App& app);

// The number of single-character edits between two texts.
size_t edit_distance(const std::string& a, const std::string& b);
