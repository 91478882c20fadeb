// The beacon table as `morv monitor` keeps it: the window's rules (find or
// append, ageing, sorting, the configuration cycle) over the same records,
// drawn on a terminal that it redraws in place.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/terminal.h"

#include "core/protocol/command_outcome.h"
#include "core/protocol/configure_payload.h"
#include "core/table/beacon_list.h"
#include "core/table/config_cycle.h"

class MonitorTable {
public:
    MonitorTable();

    // A report of a heard beacon: found or appended, then the table sorted.
    void apply(const uint8_t* report_bytes);
    // One tick of the ageing timer (every AGE_TICK).
    void age();
    // One tick of the keep-in-configuration-mode cycle (every CONFIG_TICK):
    // due interval beacons wait their turn, in table order, to be sent their
    // own settings; with the link down they are put back without a send.
    // Never waits for the dongle.
    void config_tick(bool link_connected);
    // The settings of the next command to queue at the link, when none is
    // there: exactly one config_done() must follow for each.
    std::optional<BeaconSettings> next_config_command();
    // How the command at the link ended. A beacon whose command went out and
    // was not acknowledged is named in the table's last line until a later
    // command to it is (or it leaves the table); one that never went out
    // counts neither way. The pause before a beacon's next turn grows with
    // each unanswered turn in a row.
    void config_done(CommandOutcome outcome);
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
    ConfigSender sender_;
    std::set<uint32_t> not_acknowledged_;  // last keep-config command went out, not acknowledged
    bool config_sends_on_stderr_ = true;

    std::string config_failures_text() const;
};
