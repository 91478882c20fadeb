// morv monitor: every beacon report as it arrives, as JSON lines, CSV or a
// live table. When the dongle goes away or comes back, a line on standard
// error says so (the live table shows it in its last line), so that JSON and
// CSV on standard output stay clean.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/report/beacon_output.h"
#include "cli/command.h"
#include "cli/csv.h"
#include "cli/dongle_check.h"
#include "cli/exit_codes.h"
#include "cli/link_session.h"
#include "cli/live_table.h"
#include "cli/number_option.h"
#include "cli/options_file.h"
#include "cli/output.h"
#include "core/settings/settings_check.h"
#include "cli/spreadsheet_text.h"
#include "cli/terminal.h"
#include "core/text/safe_text.h"
#include "core/table/beacon_table.h"
#include "core/table/config_cycle.h"
#include "core/table/tick_grid.h"

namespace {

// The table ages every AGE_TICK and the cycle ticks every CONFIG_TICK, as in
// the window (on the same tick grids); the terminal table is redrawn at most four times a second. A
// terminal that cannot redraw in place gets a new copy at most every few
// seconds.
constexpr auto REDRAW_PAUSE = std::chrono::milliseconds(250);
constexpr auto DUMB_REDRAW_PAUSE = std::chrono::seconds(5);

// The alternate screen, as full-screen tools use it, keeps the redraws out
// of the terminal's scrollback; the final table is printed on the normal
// screen when the run ends.
constexpr char ENTER_SCREEN[] = "\x1b[?1049h\x1b[?25l";
constexpr char LEAVE_SCREEN[] = "\x1b[?25h\x1b[?1049l";
constexpr char CURSOR_HOME[] = "\x1b[H";
constexpr char CLEAR_LINE_END[] = "\x1b[K";
constexpr char CLEAR_SCREEN_END[] = "\x1b[J";

const char* const SEPARATOR_NAMES[] = {"comma", "semicolon", "tab"};
constexpr char SEPARATORS[] = {',', ';', '\t'};

struct MonitorOptions {
    std::string format;  // "json", "csv", "table"; empty: table on a terminal, else json
    std::optional<std::string> for_text;
    std::optional<std::string> count_text;
    std::vector<std::string> serials;
    bool keep_config = false;
    bool excel = false;           // CSV for a spreadsheet: a byte order mark first, formulas guarded
    std::string separator = "comma";
    // Read from the texts above.
    double for_seconds = 0;
    uint64_t count = 0;
    char csv_separator = ',';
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
        if (const int code = open_session(opened, DongleUse::LONG_RUNNING, "morv monitor"); code != MORV_EXIT_DONE)
            return code;
        LinkSession& session = *opened;
        if (options_.format == "csv")
            out_write(beacon_csv_file_start(csv_style()));
        if (options_.format == "table")
            begin_table();
        loop(session);
        if (options_.format == "table")
            end_table();
        out_flush();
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
        // Ageing and the cycle run on the window's grids: a tick that falls
        // due while a report is taken is run late, never dropped.
        TickGrid age_grid(AGE_TICK);
        TickGrid config_grid(CONFIG_TICK);
        age_grid.start(start);
        config_grid.start(start);
        auto next_draw = start;
        // Connected, as the session waited for: only later changes are news.
        const std::optional<std::string> connected = session.status_news();
        table_.set_link_status(connected ? *connected : link_status_text());
        while (!morv_stop_requested.load() && (options_.count == 0 || printed_ < options_.count) && !out_failed()) {
            const auto now = SteadyClock::now();
            if (now >= end)
                break;
            age_grid.catch_up(now, [this] { table_.age(); });
            if (options_.keep_config) {
                config_grid.catch_up(now, [this] {
                    table_.config_tick(link_get_status() == LINK_STATUS_CONNECTED);
                });
                for (const CommandOutcome outcome : session.take_command_outcomes())
                    table_.config_done(outcome);
                send_next_config_command(session);
            }
            if (options_.format == "table" && terminal_resized()) {
                size_ = terminal_size();
                next_draw = now;
                redraw_ = true;
            }
            if (options_.format == "table" && (table_.changed() || redraw_) && now >= next_draw) {
                draw_table();
                next_draw = now + (style_.escapes ? REDRAW_PAUSE : DUMB_REDRAW_PAUSE);
            }
            const auto wake =
                std::min({end, age_grid.next_due(), options_.keep_config ? config_grid.next_due() : end});
            if (const std::optional<HeardReport> heard = session.next_report(wake, true))
                take(*heard);
            if (const std::optional<std::string> status = session.status_news())
                tell_link_status(*status);
            // Lines go out as soon as no report is waiting behind them.
            if (!session.report_waiting())
                out_flush();
        }
        // Commands still queued are left to the link, which ends them unsent
        // when the session stops it.
    }

    // The cycle's commands go to the link's queue one at a time and their
    // outcomes come back through the session, so the loop never waits for
    // the dongle and keeps printing reports while a beacon does not answer.
    void send_next_config_command(LinkSession& session)
    {
        const std::optional<BeaconSettings> settings = table_.next_config_command();
        if (!settings)
            return;
        uint8_t payload[CONFIG_PAYLOAD_SIZE];
        build_configure_payload(*settings, payload);
        // The session outlives the link's command thread: its destructor
        // stops the link, and with it every queued command, first.
        link_queue_command(payload, sizeof payload, CommandPriority::CYCLE,
                           CommandEnded([&session](CommandOutcome outcome) { session.post_command_outcome(outcome); }));
    }

    void begin_table()
    {
        // A table asked for into a file or pipe gets plain text.
        style_ = out_is_terminal() ? terminal_style() : TerminalStyle{false, false};
        size_ = terminal_size();
        watch_terminal_size();
        // Drawn over at the next redraw: the table's last line says it instead.
        table_.set_config_sends_on_stderr(!(style_.escapes && err_is_terminal()));
        if (style_.escapes)
            out_write(ENTER_SCREEN);
    }

    // In place on the alternate screen: every line cleared behind its text,
    // the rest of the screen below the table cleared; no line end after the
    // last line, so a full screen does not scroll.
    void draw_table()
    {
        const std::vector<std::string> lines = table_.lines(size_, style_, style_.escapes);
        std::string text = style_.escapes ? CURSOR_HOME : "";
        for (size_t i = 0; i < lines.size(); ++i) {
            text += lines[i];
            if (style_.escapes)
                text += CLEAR_LINE_END;
            if (i + 1 < lines.size() || !style_.escapes)
                text += "\r\n";
        }
        text += style_.escapes ? CLEAR_SCREEN_END : "\r\n";
        out_write(text);
        out_flush();
        table_.mark_drawn();
        redraw_ = false;
    }

    // Back on the normal screen, the table as it ended, whole.
    void end_table()
    {
        std::string text = style_.escapes ? LEAVE_SCREEN : "";
        for (const std::string& line : table_.lines(terminal_size(), style_, false, true))
            text += line + "\n";
        out_write(text);
    }

    void take(const HeardReport& heard)
    {
        if (!serials_.empty() && serials_.count(heard.report.serial_number) == 0)
            return;
        ++printed_;
        table_.apply(heard.bytes.data());
        // Into a file or a pipe as well as onto a terminal: `tee` shows the
        // pipe's bytes on one. JSON keeps the name as heard, escaped; CSV
        // has it made safe.
        if (options_.format == "json")
            out_write(json_terminal_safe(beacon_report_json(heard.report, heard.heard_at).dump()) + "\n");
        else if (options_.format == "csv")
            out_write(beacon_csv_record(heard.report, heard.heard_at, csv_style()));
    }

    // --excel: a byte order mark, formulas guarded, decimal commas with the
    // semicolon.
    CsvStyle csv_style() const { return CsvStyle{options_.csv_separator, options_.excel, options_.excel}; }

    void tell_link_status(const std::string& status)
    {
        table_.set_link_status(status);
        if (options_.format != "table")
            std::fprintf(stderr, "morv monitor: %s: %s\n", iso8601_ms(WallClock::now()).c_str(),
                         terminal_safe(status).c_str());
    }

    const MonitorOptions& options_;
    std::set<uint32_t> serials_;
    MonitorTable table_;
    uint64_t printed_ = 0;
    TerminalSize size_;
    TerminalStyle style_;
    bool redraw_ = false;
};

int usage(const std::string& text)
{
    print_message("morv monitor", text);
    return MORV_EXIT_BAD_INPUT;
}

int run_monitor(MonitorOptions& options)
{
    std::set<uint32_t> serials;
    for (const std::string& text : options.serials) {
        uint32_t serial = 0;
        if (const auto error = check_serial(text, &serial)) {
            return usage(with_origin(option_origin("--serial", text), "--" + *error));
        }
        serials.insert(serial);
    }
    if (options.for_text) {
        const NumberRead read = read_number(*options.for_text, FOR_SECONDS_RULE);
        if (read.error)
            return usage(*read.error);
        if (read.note)
            print_message("morv monitor", *read.note);
        options.for_seconds = read.value;
    }
    if (options.count_text) {
        const NumberRead read = read_number(*options.count_text, COUNT_RULE);
        if (read.error)
            return usage(*read.error);
        if (read.note)
            print_message("morv monitor", *read.note);
        options.count = static_cast<uint64_t>(read.value);
    }
    for (size_t i = 0; i < std::size(SEPARATOR_NAMES); ++i)
        if (options.separator == SEPARATOR_NAMES[i])
            options.csv_separator = SEPARATORS[i];
    if (options.format.empty())
        options.format = out_is_terminal() ? "table" : "json";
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
                    "rssi_dbm); csv: RFC 4180 with a header line; table: the live table (fitted to the "
                    "terminal, on its alternate screen; the final table stays when the run ends). Default: "
                    "table on a terminal, json otherwise")
        ->check(CLI::IsMember({"json", "csv", "table"}));
    sub->add_option("--for", options.for_text,
                    "Stop after this many seconds (a decimal number above 0; more than 365 days is capped)");
    sub->add_option("--count", options.count_text,
                    "Stop after this many reports (after the --serial filter; a whole number from 1)");
    sub->add_flag("--excel", options.excel,
                  "With --format csv: for a spreadsheet: start with a UTF-8 byte order mark (so that Excel reads "
                  "the names right), guard names a spreadsheet would take for a formula with a leading ', and with "
                  "--separator semicolon write decimal commas");
    sub->add_option("--separator", options.separator,
                    "With --format csv: comma (default), semicolon (as most European Excel versions expect) or tab")
        ->check(CLI::IsMember({"comma", "semicolon", "tab"}));
    sub->add_option("--serial", options.serials, "Only reports of this beacon; repeat for more beacons");
    sub->add_flag("--keep-config", options.keep_config,
                  "Keep the beacons heard in their configuration mode: send each interval beacon its own "
                  "settings again on the window's cycle (about every 121 s)");
    sub->callback([&slot] { slot.run = [] { return run_monitor(options); }; });
}
