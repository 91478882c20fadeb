// The exit codes of the morv tool, the same for every subcommand.
#pragma once

enum MorvExit : int {
    MORV_EXIT_DONE = 0,            // everything asked for was done
    MORV_EXIT_NOT_CONFIRMED = 1,   // a command was not acknowledged or not verified, or its beacon not heard
    MORV_EXIT_BAD_INPUT = 2,       // bad usage or bad input; nothing was sent
    MORV_EXIT_NO_DONGLE = 3,       // no dongle found, or it did not come up
    MORV_EXIT_NO_PERMISSION = 4,   // a dongle is present but may not be opened
    MORV_EXIT_WRITE_FAILED = 5,    // output (standard output, --results) could not be written
    MORV_EXIT_TAKEN_OVER = 6,      // publish: another client kept taking over the broker session
    // The reader of standard output went away (a pipe into `head`): the
    // status a shell reports for a program ended by SIGPIPE, 128 + 13, also
    // where SIGPIPE is ignored.
    MORV_EXIT_PIPE_CLOSED = 141,
};

// The text every --help ends with.
inline constexpr char MORV_EXIT_CODES_HELP[] =
    "Exit codes:\n"
    "  0  done\n"
    "  1  a command was not acknowledged or not verified (or its beacon was not heard)\n"
    "  2  bad usage or bad input; nothing was sent\n"
    "  3  no dongle (none found, or it did not come up)\n"
    "  4  a dongle is present but this user may not open it (see `morv devices`)\n"
    "  5  output could not be written (a full disk, --results not writable)\n"
    "  6  publish: another publisher for the same site kept taking over the broker session\n"
    "141  standard output was closed by its reader (as if ended by SIGPIPE)";
