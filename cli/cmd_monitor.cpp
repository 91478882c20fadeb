// morv monitor: every beacon report as it arrives, as JSON lines, CSV or a
// live table. When the dongle goes away or comes back, a line on standard
// error says so (the live table shows it in its last line), so that JSON and
// CSV on standard output stay clean.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli/beacon_output.h"
#include "cli/command.h"
#include "cli/csv.h"
#include "cli/dongle_check.h"
#include "cli/exit_codes.h"
#include "cli/link_session.h"
#include "cli/live_table.h"
#include "cli/settings_check.h"
#include "core/table/beacon_table.h"
#include "core/table/config_cycle.h"

namespace {

// The table ages every AGE_TICK and the cycle ticks every CONFIG_TICK, as in
// the window; the terminal table is redrawn at most four times a second.
constexpr auto REDRAW_PAUSE = std::chrono::milliseconds(250);

struct MonitorOptions {
    std::string format;  // "json", "csv", "table"; empty: table on a terminal, else json
    double for_seconds = 0;
    uint64_t count = 0;
    std::vector<std::string> serials;
    bool keep_config = false;
};

class Monitor {
public:
    Monitor(const MonitorOptions& options, std::set<uint32_t> serials)
        : options_(options), serials_(std::move(serials))
    {
    }

    int run()
    {
        std::optional<LinkSession> opened;
        if (const int code = open_session(opened); code != MORV_EXIT_DONE)
            return code;
        LinkSession& session = *opened;
        if (options_.format == "csv")
            write(csv_record(beacon_csv_header()));
        loop(session);
        std::fflush(stdout);
        return MORV_EXIT_DONE;
    }

private:
    void loop(LinkSession& session)
    {
        const auto start = SteadyClock::now();
        const auto end = options_.for_seconds > 0
                             ? start + std::chrono::duration_cast<SteadyClock::duration>(
                                           std::chrono::duration<double>(options_.for_seconds))
                             : SteadyClock::time_point::max();
        auto next_age = start + AGE_TICK;
        auto next_config = start + CONFIG_TICK;
        auto next_draw = start;
        // Connected, as the session waited for: only later changes are news.
        const std::optional<std::string> connected = session.status_news();
        table_.set_link_status(connected ? *connected : link_status_text());
        while (!morv_stop_requested.load() && (options_.count == 0 || printed_ < options_.count)) {
            const auto now = SteadyClock::now();
            if (now >= end)
                break;
            if (now >= next_age) {
                table_.age();
                next_age = now + AGE_TICK;  // like a toolkit timer: no catching up
            }
            if (options_.keep_config && now >= next_config) {
                table_.config_tick();
                next_config = SteadyClock::now() + CONFIG_TICK;
            }
            if (options_.format == "table" && table_.changed() && now >= next_draw) {
                write(table_.screen());
                std::fflush(stdout);
                table_.mark_drawn();
                next_draw = now + REDRAW_PAUSE;
            }
            const auto wake = std::min({end, next_age, options_.keep_config ? next_config : end});
            if (const std::optional<HeardReport> heard = session.next_report(wake, true))
                take(*heard);
            if (const std::optional<std::string> status = session.status_news())
                tell_link_status(*status);
            // Lines go out as soon as no report is waiting behind them.
            if (!session.report_waiting())
                std::fflush(stdout);
        }
        if (options_.format == "table") {
            write(table_.screen());
            std::fflush(stdout);
        }
    }

    void take(const HeardReport& heard)
    {
        if (!serials_.empty() && serials_.count(heard.report.serial_number) == 0)
            return;
        ++printed_;
        table_.apply(heard.bytes.data());
        if (options_.format == "json")
            write(beacon_report_json(heard.report, heard.heard_at).dump() + "\n");
        else if (options_.format == "csv")
            write(csv_record(beacon_csv_fields(heard.report, heard.heard_at)));
    }

    void tell_link_status(const std::string& status)
    {
        table_.set_link_status(status);
        if (options_.format != "table")
            std::fprintf(stderr, "morv monitor: %s: %s\n", iso8601_ms(WallClock::now()).c_str(), status.c_str());
    }

    static void write(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

    const MonitorOptions& options_;
    std::set<uint32_t> serials_;
    MonitorTable table_;
    uint64_t printed_ = 0;
};

int run_monitor(MonitorOptions& options)
{
    std::set<uint32_t> serials;
    for (const std::string& text : options.serials) {
        uint32_t serial = 0;
        if (const auto error = check_serial(text, &serial)) {
            std::fprintf(stderr, "morv monitor: --%s\n", error->c_str());
            return MORV_EXIT_BAD_INPUT;
        }
        serials.insert(serial);
    }
    if (options.format.empty())
        options.format = isatty(STDOUT_FILENO) ? "table" : "json";
    return Monitor(options, std::move(serials)).run();
}

}  // namespace

void add_monitor_command(CLI::App& app, CommandSlot& slot)
{
    static MonitorOptions options;
    CLI::App* sub = add_subcommand_with_footer(
        app, "monitor",
        "Print every beacon report as it arrives: one JSON object per line, CSV with a header line, or (on a "
        "terminal, when no format is given) a live table like the window's");
    sub->add_option("--format", options.format,
                    "json: one object per line (time, serial, name, kind, interval_s or battery_v, tx_dbm, "
                    "rssi_dbm); csv: RFC 4180 with a header line; table: the live table. Default: table on a "
                    "terminal, json otherwise")
        ->check(CLI::IsMember({"json", "csv", "table"}));
    sub->add_option("--for", options.for_seconds, "Stop after this many seconds")
        ->check(CLI::PositiveNumber);
    sub->add_option("--count", options.count, "Stop after this many reports (after the --serial filter)")
        ->check(CLI::PositiveNumber);
    sub->add_option("--serial", options.serials, "Only reports of this beacon; repeat for more beacons");
    sub->add_flag("--keep-config", options.keep_config,
                  "Keep the beacons heard in their configuration mode: send each interval beacon its own "
                  "settings again on the window's cycle (about every 121 s)");
    sub->callback([&slot] { slot.run = [] { return run_monitor(options); }; });
}
