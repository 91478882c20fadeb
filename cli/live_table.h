// The beacon table as `morv monitor` keeps it: the window's rules (find or
// append, ageing, sorting, the configuration cycle) over the same records,
// drawn on a terminal that it redraws in place.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "cli/terminal.h"

#include "core/table/beacon_list.h"

class MonitorTable {
public:
    MonitorTable();

    // A report of a heard beacon: found or appended, then the table sorted.
    void apply(const uint8_t* report_bytes);
    // One tick of the ageing timer (every AGE_TICK).
    void age();
    // One tick of the keep-in-configuration-mode cycle (every CONFIG_TICK):
    // due interval beacons are sent their own settings through the link.
    // A beacon whose send was not acknowledged is named in the table's last
    // line until a later send to it is (or it leaves the table).
    void config_tick();
    // Whether each send is also told on standard error (the default): not
    // while the table is drawn on the terminal standard error writes to,
    // where a line would be drawn over at once.
    void set_config_sends_on_stderr(bool tell) { config_sends_on_stderr_ = tell; }

    // The table as lines of terminal text (no line ends): a header, a row
    // per beacon coloured by its mark (red fresh, blue fading) and bold for
    // interval beacons as `style` allows, and a last line with the count.
    // Fitted to `size.columns`: shorter headers first, then columns left out
    // (packet count, number, TX level, RSSI, interval, mark), the name and
    // serial number last. With `fit_rows`, at most `size.rows` lines: the
    // beacons that do not fit are counted as "N more". The last line says
    // how to end the run unless `ended`.
    std::vector<std::string> lines(const TerminalSize& size, const TerminalStyle& style, bool fit_rows,
                                   bool ended = false) const;

    // The link's status text, shown in the table's last line.
    void set_link_status(const std::string& status);

    bool changed() const { return changed_; }
    void mark_drawn() { changed_ = false; }

private:
    BeaconList beacons_;
    bool changed_ = true;
    std::string link_status_;
    std::set<uint32_t> not_acknowledged_;  // keep-config sends not acknowledged
    bool config_sends_on_stderr_ = true;

    std::string config_failures_text() const;
};
