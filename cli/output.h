// Everything the tool prints goes through here, so that no write can fail
// unnoticed: a full disk or a closed file ends the command with a message
// and MORV_EXIT_WRITE_FAILED, a reader that went away (a pipe into `head`)
// ends it quietly with MORV_EXIT_PIPE_CLOSED, as the default SIGPIPE would.
//
// Text is UTF-8 inside the tool. On a terminal whose locale is not UTF-8
// (an ISO 8859-1 terminal) it is written in the locale's encoding, and the
// command line is read in it; files and pipes always get UTF-8.
//
// Used from the subcommand's thread only.
#pragma once

#include <string>
#include <string_view>

// Reads the locale (LC_CTYPE, LC_ALL, LANG) and rewrites every argument from
// its encoding to UTF-8 when that is not UTF-8 already. `argv` then points at
// storage owned here for the rest of the run. Call first in main.
void adopt_locale_arguments(int argc, char**& argv);

// The locale's character set as the C library names it ("UTF-8",
// "ISO-8859-1", "ANSI_X3.4-1968" for the C locale).
std::string locale_charset();

// Writes to standard output; false once any write or flush has failed (later
// writes are then skipped).
bool out_write(std::string_view text);
bool out_flush();
bool out_failed();

// True when standard output (or standard error) is a terminal.
bool out_is_terminal();
bool err_is_terminal();

// One message line on standard error: "PROGRAM: TEXT\n" (a line end is
// added). Converted for the terminal like the output.
void print_message(std::string_view program, std::string_view text);
// A line on standard error as it is (progress lines).
void print_err_line(std::string_view text);

// The exit code after a command ended with `code`: flushes standard output;
// when it could not be written, says so on standard error (not for a closed
// pipe) and returns the write failure's code instead.
int finish_output(std::string_view program, int code);
