#include "cli/live_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/text/beacon_name.h"
#include "core/text/safe_text.h"
#include "core/text/utf8.h"
#include "core/table/beacon_sort.h"
#include "core/table/row_text.h"

namespace {

constexpr char RESET[] = "\x1b[0m";
constexpr char BOLD[] = "\x1b[1m";

// Each column's width (its header and a space), and its short header and
// width for narrow terminals; the full header is the window's.
struct ColumnLayout {
    size_t width;
    const wchar_t* short_header;
    size_t short_width;
};

constexpr ColumnLayout COLUMNS[BEACON_COLUMN_COUNT] = {
    {4, L"#", 3},
    {9, L"Name", 9},
    {14, L"Serial", 11},
    {15, L"Int/Bat", 10},
    {9, L"TX", 4},
    {6, L"RSSI", 5},
    {13, L"Pkts", 8},
    {3, L"Rec", 3},
};

// A header as the line is written: ASCII, one character per byte.
std::wstring header_text(int column)
{
    const std::string header = BEACON_COLUMN_HEADERS[column];
    return std::wstring(header.begin(), header.end());
}

// Which columns go first when even the short headers do not fit.
constexpr int DROP_ORDER[] = {COLUMN_PACKET_COUNT, COLUMN_NUMBER, COLUMN_TX_LEVEL, COLUMN_RSSI,
                              COLUMN_INTERVAL_BATTERY, COLUMN_MARK, COLUMN_SERIAL};

std::string colour_of(const RgbColour& colour)
{
    if (colour == ROW_FRESH_COLOUR)
        return "\x1b[31m";
    if (colour == ROW_FADING_COLOUR)
        return "\x1b[34m";
    return "";
}

// Names are Latin-1, one column per character: pad in wide characters. A
// text as wide as its column still gets its space.
std::wstring padded(std::wstring text, size_t width)
{
    if (text.size() < width)
        text.append(width - text.size(), L' ');
    else
        text += L' ';
    return text;
}

// A name heard over the air may hold anything: its controls are shown as
// the replacement character, never passed to the terminal.
std::wstring shown_cell(const BeaconRecord& record, int column)
{
    std::wstring text = beacon_cell_text(record, column);
    for (wchar_t& c : text)
        if (is_beacon_name_control(static_cast<uint32_t>(c)))
            c = COPY_REPLACEMENT_CHARACTER;
    return text;
}

struct Layout {
    bool shown[BEACON_COLUMN_COUNT];
    bool short_headers;
};

size_t layout_width(const Layout& layout)
{
    size_t width = 0;
    for (int c = 0; c < BEACON_COLUMN_COUNT; ++c)
        if (layout.shown[c])
            width += layout.short_headers ? COLUMNS[c].short_width : COLUMNS[c].width;
    return width;
}

Layout fit_columns(size_t columns)
{
    Layout layout{};
    for (bool& shown : layout.shown)
        shown = true;
    if (layout_width(layout) <= columns)
        return layout;
    layout.short_headers = true;
    for (const int drop : DROP_ORDER) {
        if (layout_width(layout) <= columns)
            break;
        layout.shown[drop] = false;
    }
    return layout;
}

// At most `columns` characters of a line (only a very narrow terminal cuts).
std::string fitted_line(std::wstring line, size_t columns)
{
    while (!line.empty() && line.back() == L' ')
        line.pop_back();
    if (line.size() > columns)
        line.resize(columns);
    return utf8_from_wide(line);
}

}  // namespace

MonitorTable::MonitorTable()
{
    reset_sort_state();
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    randomise_config_countdowns(beacons_.slots());
}

void MonitorTable::apply(const uint8_t* report_bytes)
{
    beacons_.report(report_bytes);
    beacons_.sort();
    sender_.note_reports(beacons_.slots(), beacons_.count());
    changed_ = true;
}

void MonitorTable::age()
{
    // A tick that fades a mark or removes a beacon changes the screen.
    changed_ = beacons_.age().changed || changed_;
    // A beacon gone from the table is not sent again: its failure goes too.
    std::set<uint32_t> listed;
    for (uint32_t i = 0; i < beacons_.count(); ++i)
        if (not_acknowledged_.count(beacons_[i].serial_number))
            listed.insert(beacons_[i].serial_number);
    if (listed.size() != not_acknowledged_.size()) {
        not_acknowledged_.swap(listed);
        changed_ = true;
    }
}

void MonitorTable::config_tick(bool link_connected)
{
    config_cycle_tick_queued(beacons_.slots(), beacons_.count(), sender_, [link_connected] { return link_connected; });
}

std::optional<BeaconSettings> MonitorTable::next_config_command()
{
    const std::optional<ConfigSender::Command> command = sender_.next(beacons_.slots(), beacons_.count());
    if (!command)
        return std::nullopt;
    return command->settings;
}

void MonitorTable::config_done(CommandOutcome outcome)
{
    const std::optional<ConfigSender::Command> finished = sender_.done(beacons_.slots(), beacons_.count(), outcome);
    if (!finished)
        return;
    const uint32_t serial = finished->settings.serial_number;
    const size_t failing_before = not_acknowledged_.size();
    if (outcome == CommandOutcome::ACKNOWLEDGED)
        not_acknowledged_.erase(serial);
    else if (outcome == CommandOutcome::UNANSWERED && beacons_.find(serial) != nullptr)
        not_acknowledged_.insert(serial);
    changed_ = changed_ || failing_before != not_acknowledged_.size();
    if (!config_sends_on_stderr_)
        return;
    if (outcome == CommandOutcome::NOT_SENT)
        std::fprintf(stderr, "keep-config: %u not sent, the dongle was not connected\n", static_cast<unsigned>(serial));
    else
        std::fprintf(stderr, "keep-config: %u sent its settings, %s\n", static_cast<unsigned>(serial),
                     outcome == CommandOutcome::ACKNOWLEDGED ? "acknowledged" : "not acknowledged");
}

// "keep-config: 100101 not acknowledged", "keep-config: 3 not acknowledged
// (100101 100102 100103)".
std::string MonitorTable::config_failures_text() const
{
    if (not_acknowledged_.empty())
        return "";
    std::string serials;
    for (const uint32_t serial : not_acknowledged_)
        serials += (serials.empty() ? "" : " ") + std::to_string(serial);
    if (not_acknowledged_.size() == 1)
        return "keep-config: " + serials + " not acknowledged";
    return "keep-config: " + std::to_string(not_acknowledged_.size()) + " not acknowledged (" + serials + ")";
}

void MonitorTable::set_link_status(const std::string& status)
{
    // The status may name the dongle by its own texts.
    const std::string shown = terminal_safe(status);
    changed_ = changed_ || shown != link_status_;
    link_status_ = shown;
}

std::vector<std::string> MonitorTable::lines(const TerminalSize& size, const TerminalStyle& style, bool fit_rows,
                                             bool ended) const
{
    const size_t columns = static_cast<size_t>(std::max(size.columns, 1));
    const Layout layout = fit_columns(columns);
    auto row_text = [&](auto cell) {
        std::wstring line;
        for (int column = 0; column < BEACON_COLUMN_COUNT; ++column)
            if (layout.shown[column])
                line += padded(cell(column), layout.short_headers ? COLUMNS[column].short_width : COLUMNS[column].width);
        return fitted_line(line, columns);
    };

    std::vector<std::string> out;
    out.push_back(row_text([&](int column) {
        return layout.short_headers ? std::wstring(COLUMNS[column].short_header) : header_text(column);
    }));
    // The header and the count line take two of the terminal's rows.
    const uint32_t record_count = beacons_.count();
    uint32_t shown_rows = record_count;
    if (fit_rows)
        shown_rows = std::min<uint32_t>(record_count, static_cast<uint32_t>(std::max(size.rows - 2, 0)));
    for (uint32_t i = 0; i < shown_rows; ++i) {
        const BeaconRecord& record = beacons_[i];
        std::string line;
        if (style.colour)
            line += colour_of(beacon_row_colour(record));
        if (style.escapes && beacon_row_bold(record))
            line += BOLD;
        line += row_text([&](int column) { return shown_cell(record, column); });
        if (style.escapes)
            line += RESET;
        out.push_back(line);
    }
    std::string count = std::to_string(record_count) + (record_count == 1 ? " beacon" : " beacons");
    if (shown_rows < record_count)
        count += ", " + std::to_string(record_count - shown_rows) + " more";
    // Before the link's status: on a narrow terminal the end is cut first.
    if (const std::string failures = config_failures_text(); !failures.empty())
        count += " - " + failures;
    if (!link_status_.empty())
        count += " - " + link_status_;
    if (!ended)
        count += " (Ctrl+C ends)";
    out.push_back(fitted_line(std::wstring(count.begin(), count.end()), columns));
    return out;
}
