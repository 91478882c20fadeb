#include "cli/number_option.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/options_file.h"
#include "core/text/safe_text.h"

namespace {

constexpr double SECONDS_PER_DAY = 86400;

// An option read from an options file is refused with its file and line.
std::string where(const NumberRule& rule)
{
    return with_origin(option_origin(rule.option), "");
}

// Fifteen significant digits keep large limits free of an exponent: 1e12 prints as 1000000000000,
// where plain %g would give 1e+12.
std::string number_text(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// Digits, an optional fraction, an optional exponent: what a person writes
// as a decimal number. Signs, hexadecimal, "nan" and "inf" are not.
bool is_plain_decimal(const std::string& text)
{
    size_t i = 0;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i, ++digits;
    }
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
    // the empty text do not.
    if (digits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        const size_t exponent_start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        if (i == exponent_start)
            return false;
    }
    return i == text.size();
}

// For a plain decimal that no double holds: true when it is below the
// smallest (1e-400), false when above the largest (1e400). The power of ten
// of its first significant digit decides; the exponent is read saturating,
// so that 1e-99999999999999999999 is small too.
bool is_beyond_small(const std::string& text)
{
    const size_t exponent_at = std::min(text.find_first_of("eE"), text.size());
    const std::string mantissa = text.substr(0, exponent_at);
    const size_t point = std::min(mantissa.find('.'), mantissa.size());
    const size_t first = mantissa.find_first_of("123456789");
    if (first == std::string::npos)
        return true;  // zero: never out of range, and not large
    // 1234.5 -> 3, 0.001 -> -3
    long long power = first < point ? static_cast<long long>(point - first) - 1
                                    : -static_cast<long long>(first - point);
    long long exponent = 0;
    size_t i = exponent_at + 1;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    for (; i < text.size(); ++i)
        exponent = std::min<long long>(exponent * 10 + (text[i] - '0'), 1000000);
    power += negative ? -exponent : exponent;
    return power < 0;
}

std::string allowed_text(const NumberRule& rule)
{
    std::string text = rule.whole ? "a whole number of " : "a number of ";
    text += rule.unit;
    text += rule.min_exclusive ? " above " : " from ";
    text += number_text(rule.min);
    text += " (at most " + number_text(rule.max) + ")";
    return text;
}

}  // namespace

const NumberRule FOR_SECONDS_RULE{"--for", "seconds", 0, true, 365 * SECONDS_PER_DAY, false};
const NumberRule COUNT_RULE{"--count", "reports", 1, false, 1e12, true};
const NumberRule WAIT_SECONDS_RULE{"--wait", "seconds", 0, true, 3600, false};

NumberRead read_number(const std::string& text, const NumberRule& rule)
{
    NumberRead read;
    const std::string shown = "\"" + terminal_safe(text) + "\"";
    double value = 0;
    bool parsed = is_plain_decimal(text);
    bool beyond_small = false;
    if (parsed) {
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // Out of range only for an exponent beyond any double: far too
        // large, or nearer to nothing than any double (taken as neither 0
        // nor the largest: the user did not mean either).
        if (ec == std::errc::result_out_of_range) {
            beyond_small = is_beyond_small(text);
            value = beyond_small ? 0 : HUGE_VAL;
        }
        parsed = end == text.data() + text.size() && (ec == std::errc() || ec == std::errc::result_out_of_range);
    }
    if (!parsed) {
        read.error = where(rule) + std::string(rule.option) + ": " + shown + " is not a decimal number; give " + allowed_text(rule);
        return read;
    }
    if (beyond_small) {
        read.error = where(rule) + std::string(rule.option) + ": " + shown + " is too small; give " + allowed_text(rule);
        return read;
    }
    if (rule.whole && std::isfinite(value) && value != std::floor(value)) {
        read.error = where(rule) + std::string(rule.option) + ": " + shown + " is not a whole number; give " + allowed_text(rule);
        return read;
    }
    if (value < rule.min || (rule.min_exclusive && value == rule.min)) {
        read.error = where(rule) + std::string(rule.option) + ": " + shown + " is too small; give " + allowed_text(rule);
        return read;
    }
    if (value > rule.max) {
        read.note = where(rule) + std::string(rule.option) + ": " + shown + " is more than the most allowed, " +
                    number_text(rule.max) + " " + rule.unit + "; taking " + number_text(rule.max);
        value = rule.max;
    }
    read.value = value;
    return read;
}
