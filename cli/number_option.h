// Numbers given on the command line (--for, --wait, --count): read as plain
// decimal (010 is ten), refused when they are not a sensible amount (nan,
// inf, negative, hexadecimal, empty, nearer to 0 than any double: 1e-400),
// and capped, with a note, when they are more than the tool will wait or
// count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct NumberRule {
    const char* option;  // "--for"
    const char* unit;    // "seconds", "reports"
    double min;          // the smallest allowed (a value below is refused)
    bool min_exclusive;  // true: the value must be above `min`
    double max;          // larger values are capped to this, with a note
    bool whole;          // only whole numbers
};

struct NumberRead {
    double value = 0;
    std::optional<std::string> error;  // "--count: ..." when refused
    std::optional<std::string> note;   // "--for: ... capped ..." when capped
};

// Reads `text` by `rule`. Accepted: digits with an optional fraction and an
// optional exponent (1e3), as C++ writes decimal numbers; nothing else.
NumberRead read_number(const std::string& text, const NumberRule& rule);

// The rules of the tool's options, each written once.
extern const NumberRule FOR_SECONDS_RULE;     // monitor, publish
extern const NumberRule COUNT_RULE;           // monitor
extern const NumberRule WAIT_SECONDS_RULE;    // configure
