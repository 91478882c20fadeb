// morv configure: sends one beacon, or every beacon of a CSV file, new
// settings, waits for the acknowledgement and, with --verify, for a report
// that shows them.
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/configure_batch.h"
#include "cli/csv.h"
#include "cli/dongle_check.h"
#include "cli/exit_codes.h"
#include "cli/link_session.h"
#include "cli/settings_check.h"

namespace {

struct ConfigureOptions {
    std::string serial;
    std::optional<std::string> name;
    std::optional<std::string> tx;
    std::optional<std::string> interval;
    std::string from;
    std::string results;
    double wait_seconds = 15;
    bool verify = false;
};

int bad_input(const std::string& message)
{
    std::fprintf(stderr, "morv configure: %s\n", message.c_str());
    return MORV_EXIT_BAD_INPUT;
}

int run_configure(const ConfigureOptions& options)
{
    std::vector<BatchRow> rows;
    if (!options.from.empty()) {
        if (!options.serial.empty() || options.name || options.tx || options.interval)
            return bad_input("give either SERIAL with --name/--tx/--interval, or --from FILE, not both");
        std::ifstream file(options.from, std::ios::binary);
        if (!file)
            return bad_input("--from: cannot read " + options.from);
        std::stringstream text;
        text << file.rdbuf();
        const std::vector<std::string> errors = read_batch(text.str(), &rows);
        if (!errors.empty()) {
            for (const std::string& error : errors)
                std::fprintf(stderr, "morv configure: %s: %s\n", options.from.c_str(), error.c_str());
            std::fprintf(stderr, "morv configure: nothing was sent\n");
            return MORV_EXIT_BAD_INPUT;
        }
    } else {
        if (options.serial.empty())
            return bad_input("give the SERIAL of the beacon to configure, or --from FILE");
        if (!options.results.empty())
            return bad_input("--results goes with --from FILE");
        BatchRow row;
        row.line = 0;
        row.request = {options.serial, options.name, options.tx, options.interval};
        if (const auto error = check_settings(row.request, &row.checked))
            return bad_input(*error + "; nothing was sent");
        rows.push_back(row);
    }

    std::optional<LinkSession> opened;
    if (const int code = open_session(opened); code != MORV_EXIT_DONE)
        return code;
    LinkSession& session = *opened;
    const BatchOptions batch{std::chrono::duration_cast<SteadyClock::duration>(
                                 std::chrono::duration<double>(options.wait_seconds)),
                             options.verify, !options.from.empty()};
    const std::vector<RowResult> results = configure_rows(session, rows, batch);

    if (!options.results.empty() && !write_results(options.results, rows, results))
        std::fprintf(stderr, "morv configure: --results: cannot write %s\n", options.results.c_str());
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
        "serial,name,tx,interval; an empty cell keeps the beacon's own) is checked before anything is sent");
    sub->add_option("SERIAL", options.serial, "Serial number of the beacon (decimal)");
    sub->add_option("--name", options.name,
                    "New name: at most " + std::to_string(BEACON_NAME_MAX_CHARS) + " ISO 8859-1 (Latin-1) characters");
    sub->add_option("--tx", options.tx, "New TX level in dBm: " + tx_levels_text(" or "));
    sub->add_option("--interval", options.interval, "New sending interval in seconds: " + interval_range_text());
    sub->add_option("--from", options.from, "Configure every beacon listed in this CSV file, one after the other");
    sub->add_option("--results", options.results,
                    "With --from: write a CSV file saying for each row: verified, acknowledged, sent, not heard "
                    "or failed");
    sub->add_option("--wait", options.wait_seconds,
                    "Seconds to wait for a beacon to be heard, and with --verify for a report with the new "
                    "settings (default 15)")
        ->check(CLI::PositiveNumber);
    sub->add_flag("--verify", options.verify, "Also wait for a report of the beacon that shows the new settings");
    sub->callback([&slot] { slot.run = [] { return run_configure(options); }; });
}
