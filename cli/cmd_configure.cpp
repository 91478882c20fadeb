// morv configure: sends one beacon, or every beacon of a CSV file, new
// settings, waits for the acknowledgement and, with --verify, for a report
// that shows them.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "cli/command.h"
#include "cli/configure_batch.h"
#include "cli/dongle_check.h"
#include "cli/exit_codes.h"
#include "cli/link_session.h"
#include "cli/number_option.h"
#include "cli/options_file.h"
#include "cli/output.h"
#include "cli/results_file.h"
#include "core/settings/settings_check.h"
#include "core/text/safe_text.h"

namespace {

constexpr char PROGRAM[] = "morv configure";
// How long a beacon may take to be heard unless --wait says otherwise.
constexpr double DEFAULT_WAIT_S = 15;

// The optional fields tell an option left out from one given with an empty value, which
// empty_option_error refuses. For serial, from and results an empty string simply counts as not
// given.
struct ConfigureOptions {
    std::string serial;
    std::optional<std::string> name;
    std::optional<std::string> tx;
    std::optional<std::string> interval;
    std::string from;
    std::string results;
    std::optional<std::string> wait;
    bool verify = false;
    bool excel = false;
};

int bad_input(const std::string& message)
{
    print_message(PROGRAM, message);
    return MORV_EXIT_BAD_INPUT;
}

// Closes a file on the paths where the result of closing does not matter. Written results go
// through write_results instead, because a failed fclose would go unnoticed here.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The whole batch file, or standard input for "-". A message naming the
// problem when it cannot be read.
std::optional<std::string> read_input(const std::string& path, std::string* bytes)
{
    const bool from_stdin = path == "-";
    struct stat info {};
    // On Linux fopen can open a folder for reading and only the read then fails, so folders are
    // caught here with a clearer message. When stat itself fails, fopen below reports the reason.
    if (!from_stdin && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return "--from: " + terminal_safe(path) + " is a folder; give a CSV file (or - for standard input)";
    // Stays null for standard input, which this function does not own and must not close.
    File opened(from_stdin ? nullptr : std::fopen(path.c_str(), "rb"));
    std::FILE* file = from_stdin ? stdin : opened.get();
    if (!file)
        return "--from: cannot read " + terminal_safe(path) + ": " + std::strerror(errno);
    char buffer[8192];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes->append(buffer, got);
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
    // Without this test a file read halfway would pass for a complete one.
    if (std::ferror(file))
        return "--from: cannot read " + terminal_safe(from_stdin ? "standard input" : path) + ": " +
               std::strerror(errno);
    return std::nullopt;
}

// A refusal of an option's value names the options file and line it came from.
std::string placed(const std::string& option, const std::string& message)
{
    return with_origin(option_origin(option), message);
}

// An empty option would silently keep the beacon's own setting: refused,
// since leaving the option out says that.
std::optional<std::string> empty_option_error(const ConfigureOptions& options)
{
    // Blank is no setting either, as in a CSV cell.
    const std::pair<const char*, bool> given[] = {
        {"--name", options.name && options.name->empty()},
        {"--tx", options.tx && read_tx_text(*options.tx).verdict == SettingText::NOT_GIVEN},
        {"--interval", options.interval && read_interval_text(*options.interval).verdict == SettingText::NOT_GIVEN}};
    for (const auto& [option, empty] : given)
        if (empty)
            return placed(option, std::string(option) + ": an empty value is not allowed; leave " + option +
                                      " out to keep the beacon's own setting");
    return std::nullopt;
}

// The settings check names the field first ("tx: ..."), and each field is
// the option of that name.
std::string placed_settings_error(const std::string& error)
{
    return placed("--" + error.substr(0, error.find(':')), error);
}

int run_configure(const ConfigureOptions& options)
{
    BatchOptions batch;
    batch.verify = options.verify;
    double wait_s = DEFAULT_WAIT_S;
    if (options.wait) {
        const NumberRead read = read_number(*options.wait, WAIT_SECONDS_RULE);
        if (read.error)
            return bad_input(*read.error + "; nothing was sent");
        if (read.note)
            print_message(PROGRAM, *read.note);
        wait_s = read.value;
    }
    batch.wait = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(wait_s));
    if (options.wait)
        batch.verify_wait = batch.wait;

    BatchFile file;
    if (!options.from.empty()) {
        if (!options.serial.empty() || options.name || options.tx || options.interval)
            return bad_input("give either SERIAL with --name/--tx/--interval, or --from FILE, not both");
        std::string bytes;
        if (const auto error = read_input(options.from, &bytes))
            return bad_input(*error);
        const std::string shown = options.from == "-" ? "standard input" : terminal_safe(options.from);
        if (const auto kind = workbook_kind(bytes, options.from == "-" ? "" : options.from))
            return bad_input("--from: " + shown + " is " + workbook_message(*kind) + "; nothing was sent");
        const std::vector<std::string> errors = read_batch(bytes, &file);
        for (const std::string& note : file.notes)
            print_message(PROGRAM, shown + ": " + note);
        if (!errors.empty()) {
            for (const std::string& error : errors)
                print_message(PROGRAM, shown + ": " + error);
            return bad_input("nothing was sent");
        }
        batch.progress = true;
    } else {
        if (options.serial.empty())
            return bad_input("give the SERIAL of the beacon to configure, or --from FILE");
        if (!options.results.empty())
            return bad_input("--results goes with --from FILE");
        if (const auto error = empty_option_error(options))
            return bad_input(*error + "; nothing was sent");
        BatchRow row;
        row.line = 0;
        row.request = {options.serial, options.name, options.tx, options.interval};
        if (const auto error = check_settings(row.request, &row.checked))
            return bad_input(placed_settings_error(*error) + "; nothing was sent");
        file.rows.push_back(row);
    }

    ResultsFile results_file;
    if (!options.results.empty())
        if (const auto error = results_file.prepare(options.results, options.from))
            return bad_input(*error + "; nothing was sent");

    std::optional<LinkSession> opened;
    if (const int code = open_session(opened, DongleUse::BRIEF, "morv configure"); code != MORV_EXIT_DONE)
        return code;
    const std::vector<RowResult> results = configure_rows(*opened, file.rows, batch);

    // Written as the input came, so that the spreadsheet program that wrote
    // it opens it the same way; a byte order mark also for Windows-1252
    // input, since the results are written in UTF-8.
    if (results_file.prepared()) {
        const bool bom = options.excel || file.had_bom || file.encoding == TextEncoding::WINDOWS_1252;
        if (const auto error =
                results_file.commit(results_text(file.rows, results, file.separator, bom, options.excel))) {
            print_message(PROGRAM, *error);
            return MORV_EXIT_WRITE_FAILED;
        }
    }
    return batch_exit_code(results, options.verify);
}

}  // namespace

void add_configure_command(CLI::App& app, CommandSlot& slot)
{
    static ConfigureOptions options;
    CLI::App* sub = add_subcommand_with_footer(
        app, "configure",
        "Send a beacon new settings: waits until the beacon is heard, fills every setting not given from its "
        "latest report, sends the configure command and waits for the dongle's acknowledgement. Only beacons "
        "that send interval reports can be configured. With --from, every row of a CSV file (header: "
        "serial,name,tx,interval; an empty cell keeps the beacon's own) is checked before anything is sent; "
        "then every beacon of the file is listened for at once and each is configured as soon as it is heard");
    sub->add_option("SERIAL", options.serial, "Serial number of the beacon (decimal)");
    sub->add_option("--name", options.name,
                    "New name: 1 to " + std::to_string(BEACON_NAME_MAX_CHARS) +
                        " printable ISO 8859-1 (Latin-1) characters. Leave the option out to keep the name; an "
                        "empty value is refused");
    sub->add_option("--tx", options.tx,
                    "New TX level in dBm: " + tx_levels_text(" or ") + ". Leave out to keep it; an empty value is "
                    "refused");
    sub->add_option("--interval", options.interval,
                    "New sending interval in seconds: " + interval_range_text() +
                        ". Leave out to keep it; an empty value is refused");
    sub->add_option("--from", options.from,
                    "Configure every beacon listed in this CSV file (give - for standard input). Files as Excel and "
                    "LibreOffice write them are read: UTF-8 or Windows-1252 (not a mix), separated by commas, "
                    "semicolons or tabs (or as a first line sep=; says); other columns are left out. Save a "
                    "workbook (.xlsx, .ods) as CSV first");
    sub->add_option("--results", options.results,
                    "With --from: write a CSV file saying for each row: verified, acknowledged, sent, not heard "
                    "or failed; with the input's separator, and a byte order mark when the input had one or "
                    "was Windows-1252. Checked before anything is sent (it may not be the --from file); an earlier "
                    "file is replaced only at the end");
    sub->add_flag("--excel", options.excel,
                  "With --results: for a spreadsheet: always start the file with a UTF-8 byte order mark, and "
                  "guard text cells a spreadsheet would take for a formula with a leading '");
    sub->add_option("--wait", options.wait,
                    "Seconds to wait for the beacons to be heard (default 15); when given, also the wait for a "
                    "report with the new settings (at most 3600)");
    sub->add_flag("--verify", options.verify,
                  "Also wait for a report of the beacon that shows the new settings; without --wait for two of "
                  "the beacon's intervals (the longer of old and new) and " +
                      std::to_string(VERIFY_MARGIN.count()) + " s");
    sub->callback([&slot] { slot.run = [] { return run_configure(options); }; });
}
