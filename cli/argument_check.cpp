/*
 * Checks command-line words against the options a CLI11 app declares and words the errors for the
 * user, so that the parser's own messages need not be shown. check_arguments finds the subcommand
 * and hands the words after it to a single pass that matches options, collects their values and
 * stops at the first mistake; an empty result means nothing was found to report. Words and origins
 * run in parallel: an empty origin stands for the command line, otherwise it tells where the word
 * was written. name_option_values sets the type names that the checks later quote, so it has to
 * run before them. usage_error_text covers what the parser itself still refuses.
 */
#include "cli/argument_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>

#include "cli/options_file.h"
#include "core/text/safe_text.h"

namespace {

// What an option's value is, where its own name does not say it.
struct ValueName {
    // Written with its dashes, because it is compared with the whole name the option reports for
    // itself.
    const char* option;
    // Shown wherever the option's type name is. For a fixed choice it spells out the same words as
    // choices, so the two have to be changed together.
    const char* value;
    std::vector<std::string> choices;  // the only values taken, when not empty
};

// Built on the first call and not changed afterwards, so the pointers value_name_of gives out stay
// valid while the program runs.
const std::vector<ValueName>& value_names()
{
    static const std::vector<ValueName> names = {
        {"--format", "json|csv|table", {"json", "csv", "table"}},
        {"--separator", "comma|semicolon|tab", {"comma", "semicolon", "tab"}},
        {"--for", "SECONDS", {}},
        {"--count", "REPORTS", {}},
        {"--serial", "SERIAL", {}},
        {"--name", "NAME", {}},
        {"--tx", "DBM", {}},
        {"--interval", "SECONDS", {}},
        {"--from", "FILE", {}},
        {"--results", "FILE", {}},
        {"--wait", "SECONDS", {}},
        {"--broker", "URL", {}},
        {"--cafile", "FILE", {}},
        {"--site", "SITE", {}},
        {"--topic-prefix", "PREFIX", {}},
        {"--username", "USER", {}},
        {"--password-file", "FILE", {}},
        {"--min-interval", "SECONDS", {}},
        {"--serials-file", "FILE", {}},
        {"--ha-prefix", "PREFIX", {}},
        {"--ha-forget-after", "SECONDS", {}},
    };
    return names;
}

// Null when the table has no entry; callers then go by the option's own type name and validators.
const ValueName* value_name_of(const std::string& option)
{
    for (const ValueName& name : value_names())
        if (option == name.option)
            return &name;
    return nullptr;
}

// The parser's own names for a value's type: never shown.
bool is_parser_type_name(const std::string& name)
{
    // The empty entry makes an option without a type name count as unnamed, so it gets a name as
    // well.
    static const char* const parser_names[] = {"", "TEXT", "INT", "UINT", "FLOAT", "NUMBER", "BOOLEAN", "ENUM", "CHAR"};
    for (const char* parser_name : parser_names)
        if (name == parser_name)
            return true;
    return false;
}

// An option named for what it holds: its last word ("--forget-site" SITE).
std::string value_name_from_option(const std::string& option)
{
    const size_t dash = option.find_last_of('-');
    std::string word = option.substr(dash == std::string::npos ? 0 : dash + 1);
    for (char& c : word)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A name that ends in a dash leaves no word, hence the general VALUE.
    return word.empty() ? "VALUE" : word;
}

// A flag expects no items, so it is false here and takes the yes-or-no path in the checks.
bool takes_value(const CLI::Option& option)
{
    return option.get_items_expected_max() > 0;
}

// Decides both whether an option may take several words in a row and whether it may be given more
// than once.
bool takes_many(const CLI::Option& option)
{
    return option.get_items_expected_max() > 1;
}

// "--format" and "-10" are told apart as the parser does: a dash and a
// digit start a negative number.
bool is_option_word(const std::string& word)
{
    // A lone "-" and an empty word count as values. "--" does pass as an option word, so the
    // argument loop tests for the separator before it asks here.
    if (word.size() < 2 || word[0] != '-')
        return false;
    // "-10" and "-.5" are therefore values, which lets "--tx -10" be written with a space.
    return !(std::isdigit(static_cast<unsigned char>(word[1])) || word[1] == '.');
}

// An option as the user wrote it: "--format" on the command line, "format"
// in an options file.
std::string shown_option(const std::string& name, const std::string& origin)
{
    if (origin.empty())
        return terminal_safe(name);
    return "\"" + terminal_safe(name.rfind("--", 0) == 0 ? name.substr(2) : name) + "\"";
}

std::string where_given(const std::string& origin)
{
    return origin.empty() ? "on the command line" : "in " + origin;
}

std::string program_of(const CLI::App& sub)
{
    return "morv " + sub.get_name();
}

// Positionals are passed over, so a bare word such as a positional's own name cannot match as an
// option.
const CLI::Option* option_named(const CLI::App& app, const std::string& name)
{
    for (const CLI::Option* option : app.get_options())
        if (!option->get_positional() && option->check_name(name))
            return option;
    return nullptr;
}

// CLI11 keeps long names without their dashes; they are put back so that a suggestion can be shown
// as it would be typed.
std::vector<std::string> long_names(const CLI::App& app)
{
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options())
        if (!option->get_positional())
            for (const std::string& name : option->get_lnames())
                names.push_back("--" + name);
    return names;
}

// The nearest option of `app`, when it is near enough to be a typing slip.
std::string nearest_option(const CLI::App& app, const std::string& name)
{
    const std::string bare = name.substr(name.find_first_not_of('-'));
    // Short names may differ by two edits, longer ones by a third of their length: "formt" has 5
    // letters, 5 / 3 is 1, so 2 are allowed; a name of 12 letters gets 4.
    const size_t allowed = std::max<size_t>(2, bare.size() / 3);
    std::string best;
    // Starting one above the limit makes the strict comparison below accept exactly the distances
    // up to the limit. On a tie the first declared name stays. With no candidate near enough the
    // result is empty.
    size_t best_distance = allowed + 1;
    for (const std::string& candidate : long_names(app)) {
        const size_t distance = edit_distance(bare, candidate.substr(2));
        if (distance < best_distance) {
            best_distance = distance;
            best = candidate;
        }
    }
    return best;
}

// A near name in the same subcommand wins over the same name elsewhere: other subcommands are only
// searched when there is nothing to suggest.
std::string unknown_option_text(const CLI::App& top, const CLI::App& sub, const std::string& name,
                                const std::string& origin)
{
    std::string text = shown_option(name, origin) + " is not an option of " + program_of(sub);
    const std::string nearest = nearest_option(sub, name);
    if (!nearest.empty())
        return text + "; did you mean " + shown_option(nearest, origin) + "?";
    std::vector<std::string> others;
    // The filter that accepts everything is needed: without one, CLI11 lists only the subcommands
    // it has already parsed.
    for (const CLI::App* other : top.get_subcommands([](const CLI::App*) { return true; }))
        if (other != &sub && option_named(*other, name))
            others.push_back(program_of(*other));
    // Three entries read "(it is one of A, B and C)". The opening bracket comes with the first
    // entry, so the closing one is added only if there was any.
    for (size_t i = 0; i < others.size(); ++i)
        text += (i == 0 ? " (it is one of " : i + 1 == others.size() ? " and " : ", ") + others[i];
    return text + (others.empty() ? "" : ")");
}

// Three choices give "json, csv or table"; a single one stands alone.
std::string choices_text(const std::vector<std::string>& choices)
{
    std::string text;
    for (size_t i = 0; i < choices.size(); ++i)
        text += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
    return text;
}

// A value the option's own checks refuse, said in words; empty when taken.
std::string refused_value(CLI::Option& option, const std::string& value)
{
    const std::string name = option.get_name();
    const std::string shown = "\"" + terminal_safe(value) + "\"";
    // A table entry with choices settles the matter by itself, by exact and case-sensitive match,
    // and the validators are not run.
    if (const ValueName* known = value_name_of(name); known && !known->choices.empty()) {
        if (std::find(known->choices.begin(), known->choices.end(), value) == known->choices.end())
            return shown + " is not one of " + choices_text(known->choices);
        return "";
    }
    // CLI11 gives no count of validators here, so the loop goes on until the index runs past the
    // last one and get_validator throws; reaching that point means that no validator refused.
    for (int index = 0;; ++index) {
        CLI::Validator* validator = nullptr;
        try {
            validator = option.get_validator(index);
        } catch (const CLI::OptionNotFound&) {
            return "";
        }
        // A validator takes the string by reference and may rewrite it, so it works on a copy and
        // the message still shows what the user gave.
        std::string copy = value;
        if (!validator || (*validator)(copy).empty())
            continue;
        // The validator's own text is dropped; the path is looked up again to put the reason in
        // words. errno is read straight after the failed stat, before another call can change it.
        struct stat info{};
        if (stat(value.c_str(), &info) != 0)
            return "cannot read " + shown + ": " + std::strerror(errno);
        if (S_ISDIR(info.st_mode))
            return shown + " is a folder, not a file";
        return shown + " is not taken here";
    }
}

// What a flag may be set to ("excel = true" in a file), as the parser reads it.
bool is_flag_value(const std::string& value)
{
    std::string lower;
    for (const char c : value)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const char* const words[] = {"true", "false", "yes", "no", "on", "off", "enable", "disable"};
    for (const char* word : words)
        if (lower == word)
            return true;
    // A whole number is also a flag value, so "1" and "0" pass. Empty text is refused explicitly,
    // because all_of is true for an empty range.
    return !lower.empty() && std::all_of(lower.begin(), lower.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What one option has collected so far. The lists are not parallel: values grows by each value,
// origins by one entry per time the option is given.
struct Given {
    std::vector<std::string> values;
    std::vector<std::string> origins;
};

// Walks the words from index first, the one after the subcommand's name. origins must be at least
// as long as args, since it is read at the same index; check_arguments sees to that.
std::optional<UsageError> check_subcommand_arguments(const CLI::App& top, CLI::App& sub,
                                                     const std::vector<std::string>& args,
                                                     const std::vector<std::string>& origins, size_t first)
{
    const auto error = [&sub](const std::string& origin, const std::string& text) {
        return UsageError{program_of(sub), with_origin(origin, text)};
    };
    size_t positional_room = 0;
    std::string positional_names;
    for (const CLI::Option* option : sub.get_options())
        if (option->get_positional()) {
            // A negative maximum is raised to 0 before the cast, which would otherwise turn it
            // into a huge unsigned number.
            positional_room += static_cast<size_t>(std::max(option->get_items_expected_max(), 0));
            positional_names += (positional_names.empty() ? "" : " ") + option->get_name();
        }
    std::map<const CLI::Option*, Given> given;
    size_t positionals = 0;
    bool after_separator = false;
    for (size_t i = first; i < args.size(); ++i) {
        const std::string& word = args[i];
        const std::string& origin = origins[i];
        // Only the first "--" separates. Any later one is a positional like every other word after
        // it.
        if (!after_separator && word == "--") {
            after_separator = true;
            continue;
        }
        // Option values do not arrive here, because the value loop below has already moved i past
        // them. What is left takes up positional room.
        if (after_separator || !is_option_word(word)) {
            if (++positionals > positional_room)
                return error(origin, "\"" + terminal_safe(word) + "\" is not expected here: " + program_of(sub) +
                                         (positional_names.empty() ? " takes options only"
                                                                   : " takes one " + positional_names +
                                                                         " besides its options"));
            continue;
        }
        // With no "=" the position is npos, and substr then keeps the whole word as the name.
        const size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        const CLI::Option* found = option_named(sub, name);
        if (!found)
            return error(origin, unknown_option_text(top, sub, name, origin));
        // Looked up again through sub to get a pointer that is not const, which refused_value
        // needs to reach the validators.
        CLI::Option* option = sub.get_option_no_throw(found->get_name());
        if (!option)
            continue;
        // A flag takes a value only through "=". In "--excel true" the second word is not consumed
        // and counts as a positional.
        if (!takes_value(*option)) {
            if (equals != std::string::npos && !is_flag_value(word.substr(equals + 1)))
                return error(origin, shown_option(name, origin) + ": \"" + terminal_safe(word.substr(equals + 1)) +
                                         "\" is not yes or no; " +
                                         (origin.empty() ? "give " + name + " alone to set it"
                                                         : "write the name alone to set it"));
            continue;
        }
        std::vector<std::string> values;
        if (equals != std::string::npos) {
            values.push_back(word.substr(equals + 1));
        } else {
            // Takes one word, or as many as follow when the option allows several. It stops at the
            // next option, at "--" and where the origin changes, so an option at the end of a file
            // cannot swallow a word from the command line.
            while (i + 1 < args.size() && !is_option_word(args[i + 1]) && args[i + 1] != "--" &&
                   origins[i + 1] == origin && (values.empty() || takes_many(*option)))
                values.push_back(args[++i]);
        }
        const std::string value_name = option->get_type_name();
        const std::string needs_value =
            shown_option(name, origin) + " needs a value" + (value_name.empty() ? "" : " (" + value_name + ")");
        if (values.empty())
            return error(origin, needs_value);
        // Runs before the test for an empty value, so "--format=" is answered with the list of
        // choices rather than with "needs a value".
        for (const std::string& value : values)
            if (const std::string refused = refused_value(*option, value); !refused.empty())
                return error(origin, shown_option(option->get_name(), origin) + ": " + refused);
        // "--tx=" (or "tx =" in a file) is no value at all: the parser would
        // take it for a count of values that does not fit.
        if (equals != std::string::npos && values.front().empty())
            return error(origin, needs_value);
        Given& so_far = given[option];
        // Giving the same value twice is refused too. Options that take many add up instead.
        if (!takes_many(*option) && !so_far.values.empty()) {
            const std::string first_place = where_given(so_far.origins.front());
            const std::string second_place = where_given(origin);
            // The origin is passed empty because the text already names both places.
            return error("", option->get_name() + " is given twice (\"" + terminal_safe(so_far.values.front()) +
                                     "\" " + first_place + ", \"" + terminal_safe(values.front()) + "\" " +
                                     second_place + "): give it once");
        }
        so_far.values.insert(so_far.values.end(), values.begin(), values.end());
        so_far.origins.push_back(origin);
    }
    for (const CLI::Option* option : sub.get_options())
        if (option->get_required() && !given.count(option))
            return error("", option->get_name() + " " + option->get_type_name() + " is needed");
    return std::nullopt;
}

// The "NAME" a parser message starts with ("--from: ..."), or empty.
std::string option_in_message(const std::string& message)
{
    // Both a leading dash and a colon are required; a message without them names no option, and
    // the caller falls back to general wording.
    const size_t colon = message.find(':');
    if (colon == std::string::npos || message.empty() || message[0] != '-')
        return "";
    return message.substr(0, colon);
}

}  // namespace

// Counts the single-character insertions, deletions and replacements that turn a into b. It
// compares bytes, so upper and lower case differ. If either text is empty, the result is the
// length of the other.
size_t edit_distance(const std::string& a, const std::string& b)
{
    // One row of the usual table is enough: before each pass, row[j] is the distance from the part
    // of a handled so far to the first j characters of b.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Saved before it is overwritten, as the next column needs the old value as its
            // diagonal. For "tx" and "x" the row goes 0 1, then 1 1, then 2 1, and the last entry,
            // 1, is the distance.
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

void name_option_values(CLI::App& app)
{
    std::vector<CLI::App*> apps = app.get_subcommands([](CLI::App*) { return true; });
    // The list holds subcommands only, so the app is added for its own options to be named as
    // well.
    apps.push_back(&app);
    for (CLI::App* each : apps)
        for (CLI::Option* option : each->get_options()) {
            if (option->get_positional()) {
                // Its own name says what it is (SERIAL).
                const std::string type = option->get_type_name();
                // CLI11 appends the labels of checks to the type name after a colon, so only the
                // part before it is compared.
                if (is_parser_type_name(type.substr(0, type.find(':'))))
                    option->type_name("");
                continue;
            }
            if (!takes_value(*option))
                continue;
            const std::string type = option->get_type_name();
            const ValueName* known = value_name_of(option->get_name());
            if (!known && !is_parser_type_name(type.substr(0, type.find(':'))))
                continue;  // named by its own code
            // The table wins even over a type name set elsewhere; the option's last word is used
            // only when the table has no entry.
            option->type_name(known ? known->value : value_name_from_option(option->get_name()));
            // A check's own label ("FILE", "{json,csv,table}") would follow the name.
            for (int index = 0;; ++index) {
                try {
                    // Only the label is emptied. The check itself stays in place and still refuses
                    // values.
                    option->get_validator(index)->description("");
                } catch (const CLI::OptionNotFound&) {
                    break;
                }
            }
        }
}

std::optional<UsageError> check_arguments(CLI::App& app, const std::vector<std::string>& args,
                                          const std::vector<std::string>& origins)
{
    // Origins may be shorter than args; resizing fills up with empty strings, so words without an
    // origin count as typed on the command line.
    std::vector<std::string> where = origins;
    where.resize(args.size());
    // Help and the version are the parser's to give, whatever else is there.
    for (const std::string& word : args) {
        // After the separator "-h" is an ordinary word, so the search for help ends here.
        if (word == "--")
            break;
        if (word == "-h" || word == "--help" || word == "--version")
            return std::nullopt;
    }
    // Each path in the body returns, so only the first word is ever looked at here: it is either
    // the subcommand or an option put too early.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (!is_option_word(word)) {
            for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
                if (sub->check_name(word))
                    return check_subcommand_arguments(app, *sub, args, where, i + 1);
            return std::nullopt;  // not a subcommand: said by the caller's check
        }
        const std::string name = word.substr(0, word.find('='));
        std::string text = shown_option(name, where[i]) + " is not an option of morv itself";
        for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
            if (option_named(*sub, name)) {
                // Added once, at the first subcommand that knows the option, since the hint does
                // not say which one that is.
                text += "; give it after the subcommand (morv SUBCOMMAND " + terminal_safe(name) + " ...)";
                break;
            }
        return UsageError{"morv", with_origin(where[i], text)};
    }
    // Reached only when args is empty.
    std::string list;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        list += (list.empty() ? "" : ", ") + sub->get_name();
    return UsageError{"morv", "give a subcommand: " + list};
}

// Picks the wording by the error's class. Of the parser's own message only the option name at its
// start is kept: "--from: ..." gives the subject "--from".
std::string usage_error_text(const CLI::ParseError& error)
{
    const std::string message = error.what();
    const std::string option = option_in_message(message);
    const std::string subject = option.empty() ? std::string("the arguments") : terminal_safe(option);
    if (dynamic_cast<const CLI::ExtrasError*>(&error))
        return "there are arguments too many";
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error))
        return subject + ": the number of values does not fit the option";
    if (dynamic_cast<const CLI::RequiredError*>(&error))
        return "an option that is needed is missing";
    if (dynamic_cast<const CLI::ValidationError*>(&error) || dynamic_cast<const CLI::ConversionError*>(&error))
        return subject + ": the value is not taken";
    return subject + " could not be read";
}
