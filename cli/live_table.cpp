#include "cli/live_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cli/text.h"
#include "core/table/beacon_sort.h"
#include "core/table/config_cycle.h"
#include "core/table/row_text.h"
#include "link/link.h"

namespace {

constexpr char CLEAR_SCREEN[] = "\x1b[H\x1b[2J";
constexpr char RESET[] = "\x1b[0m";
constexpr char BOLD[] = "\x1b[1m";

const wchar_t* const HEADERS[BEACON_COLUMN_COUNT] = {L"Nbr", L"Name", L"Serial Number", L"Intval/Bat Lev",
                                                     L"TX Level", L"RSSI", L"Packet Count", L"Rec"};
constexpr size_t WIDTHS[BEACON_COLUMN_COUNT] = {4, 9, 14, 15, 9, 6, 13, 3};

std::string colour_of(const RgbColour& colour)
{
    if (colour == ROW_FRESH_COLOUR)
        return "\x1b[31m";
    if (colour == ROW_FADING_COLOUR)
        return "\x1b[34m";
    return "";
}

// Names are Latin-1, one column per character: pad in wide characters.
std::wstring padded(std::wstring text, size_t width)
{
    if (text.size() < width)
        text.append(width - text.size(), L' ');
    return text;
}

}  // namespace

MonitorTable::MonitorTable()
{
    reset_sort_state();
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    randomise_config_countdowns(records_);
}

void MonitorTable::apply(const uint8_t* report_bytes)
{
    apply_beacon_report(records_, record_count_, report_bytes);
    sort_beacons(records_, record_count_);
    changed_ = true;
}

void MonitorTable::age()
{
    // A tick that fades a mark or removes a beacon changes the screen.
    const uint32_t count_before = record_count_;
    char16_t marks_before[MAX_BEACONS];
    for (uint32_t i = 0; i < record_count_; ++i)
        marks_before[i] = records_[i].mark;
    age_beacons(records_, record_count_, rows_);
    bool changed = count_before != record_count_;
    for (uint32_t i = 0; i < record_count_ && !changed; ++i)
        changed = marks_before[i] != records_[i].mark;
    changed_ = changed_ || changed;
}

void MonitorTable::config_tick()
{
    config_cycle_tick(
        records_, record_count_, [] { return link_get_status() == LINK_STATUS_CONNECTED; },
        [](const BeaconRecord& record) {
            const bool acked = link_configure_beacon(record);
            std::fprintf(stderr, "keep-config: %u sent its settings, %s\n", static_cast<unsigned>(record.serial_number),
                         acked ? "acknowledged" : "not acknowledged");
            return acked;
        });
}

void MonitorTable::set_link_status(const std::string& status)
{
    changed_ = changed_ || status != link_status_;
    link_status_ = status;
}

std::string MonitorTable::screen() const
{
    std::string out = CLEAR_SCREEN;
    std::wstring header;
    for (int column = 0; column < BEACON_COLUMN_COUNT; ++column)
        header += padded(HEADERS[column], WIDTHS[column]);
    out += utf8_from_wide(header) + "\n";
    for (uint32_t i = 0; i < record_count_; ++i) {
        const BeaconRecord& record = records_[i];
        std::wstring line;
        for (int column = 0; column < BEACON_COLUMN_COUNT; ++column)
            line += padded(beacon_cell_text(record, column), WIDTHS[column]);
        out += colour_of(beacon_row_colour(record));
        if (beacon_row_bold(record))
            out += BOLD;
        out += utf8_from_wide(line) + RESET + "\n";
    }
    out += std::to_string(record_count_) + (record_count_ == 1 ? " beacon" : " beacons");
    if (!link_status_.empty())
        out += " - " + link_status_;
    out += " (Ctrl+C ends)\n";
    return out;
}
