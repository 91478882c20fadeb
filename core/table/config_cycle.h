// The keep-in-configuration-mode cycle and the bookkeeping of the edit
// procedure, without the toolkit: the main window's timer handler and edit
// command call these with its beacon table.
//
// No locks: the caller owns the table and calls these from the one thread
// that holds it (the window's GUI thread, the thread `morv monitor
// --keep-config` runs on).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/protocol/command_outcome.h"
#include "core/protocol/configure_payload.h"
#include "core/table/beacon_record.h"

// How often every front end runs one tick of the cycle (config_cycle_tick_queued);
// the countdowns below are in these ticks.
inline constexpr std::chrono::milliseconds CONFIG_TICK{1000};

// Countdowns in ticks of the configuration cycle.
constexpr int32_t CONFIG_COUNTDOWN_SPREAD = 120;  // randomised countdowns lie in 0..119
constexpr int32_t CONFIG_COUNTDOWN_ACKED = 120;   // after an acknowledged configure command
constexpr int32_t CONFIG_COUNTDOWN_RETRY = 5;     // after a failed one, or with the link down
constexpr int32_t CONFIG_COUNTDOWN_EDITED = 120;  // after the edit dialog ended with OK

// The whole table: all MAX_BEACONS slots, used or not.
using BeaconSlots = std::span<BeaconRecord, MAX_BEACONS>;

// Whether the dongle is connected now; link_get_status() == 0 in the program.
using LinkConnectedFn = std::function<bool()>;

// The configure commands of one front end on their way to the link, one at
// a time. The cycle's due beacons and the operator's confirmed settings wait
// here, and a command's settings are taken only when it is handed to the
// link, so that a turn of the cycle that waited behind the operator's command
// carries what the operator confirmed, never the settings reported before.
//
// The rule it keeps: once the operator confirmed settings for a beacon, no
// command carries that beacon's older settings after them. The cycle sends a
// beacon what it was last told by the operator until the beacon reports
// exactly that, and what it reported otherwise.
class ConfigSender {
public:
    enum class Origin { CYCLE, OPERATOR };

    // A command to hand to the link now.
    struct Command {
        Origin origin;
        BeaconSettings settings;
    };

    // The cycle's turn for a beacon: queued behind any earlier turn; nothing
    // when that beacon already has a command queued or at the link.
    void queue_cycle(uint32_t serial_number);

    // The operator confirmed `settings`: from now on they are what the beacon
    // was told. Queued ahead of the cycle's turns (but behind a command
    // already at the link); a queued turn of the same beacon is dropped, as
    // it would only repeat them. One operator command at a time.
    void queue_operator(const BeaconSettings& settings);

    // Withdraws the operator's command while it still waits here: true when
    // it was withdrawn (the beacon's told settings go back to what they were
    // before), false when it was handed to the link already or there is none.
    bool withdraw_operator();

    // The operator's command waits here, behind a command at the link.
    bool operator_waiting() const;

    // The next command, when none is at the link; it counts as at the link
    // from here until done(). A turn whose beacon left the table is dropped.
    std::optional<Command> next(BeaconSlots records, uint32_t record_count);

    // The link's answer for the command at the link. For a cycle command the
    // beacon (if still listed) restarts at CONFIG_COUNTDOWN_ACKED, or after a
    // pause that grows with each unanswered turn in a row (retry_countdown);
    // for the operator's, at CONFIG_COUNTDOWN_EDITED when acknowledged.
    // Returns what was at the link; nothing when no command was.
    std::optional<Command> done(BeaconSlots records, uint32_t record_count, bool acknowledged);
    // The same, told how it ended: a cycle command that never went out
    // (NOT_SENT: the link dropped before it) is no unanswered turn; its
    // beacon is due again after CONFIG_COUNTDOWN_RETRY and its count of
    // unanswered turns stays as it was.
    std::optional<Command> done(BeaconSlots records, uint32_t record_count, CommandOutcome outcome);

    // A command for this beacon is queued here or at the link: its countdown
    // waits for the answer.
    bool holds(uint32_t serial_number) const;
    bool busy() const { return at_link_.has_value(); }

    // What the cycle sends `record` now.
    BeaconSettings cycle_settings(const BeaconRecord& record) const;

    // After reports: a beacon that now reports what the operator told it has
    // taken it; from here the cycle follows its reports again. Entries of
    // beacons no longer listed are forgotten.
    void note_reports(BeaconSlots records, uint32_t record_count);

    // Listed beacons whose last turn of the cycle that went out to them was
    // not acknowledged (turns that never went out do not count).
    size_t unreached_count(BeaconSlots records, uint32_t record_count) const;

    // The pause, in cycle ticks, after the `misses`-th unanswered turn in a
    // row (1 for the first): CONFIG_COUNTDOWN_RETRY, doubled with each
    // further miss, at most CONFIG_COUNTDOWN_ACKED.
    static int32_t retry_countdown(uint32_t misses);

private:
    struct BeaconState {
        uint32_t serial_number = 0;
        bool told = false;        // the operator's settings, not yet reported back
        BeaconSettings settings;  // valid when `told`
        uint32_t misses = 0;      // unanswered cycle turns in a row
    };
    struct Withdrawable {
        BeaconSettings settings;
        bool had_told = false;  // what the beacon was told before, to restore
        BeaconSettings told_before;
    };

    BeaconState* state_of(uint32_t serial_number);
    const BeaconState* state_of(uint32_t serial_number) const;
    BeaconState& state_for(uint32_t serial_number);

    std::optional<Withdrawable> operator_waiting_;
    std::vector<uint32_t> cycle_waiting_;  // oldest first
    std::optional<Command> at_link_;
    std::vector<BeaconState> states_;
};

// Shows the edit dialog for a copy of a beacon; true when it ended with OK.
using EditBeaconFn = std::function<bool(const BeaconRecord&)>;

// Gives every slot (used or not) a countdown of rand() % CONFIG_COUNTDOWN_SPREAD,
// so the beacons fall due spread over two minutes.
void randomise_config_countdowns(BeaconSlots records);

// One tick of the cycle over the first `record_count` records, in table
// order. Only interval beacons take part: a countdown above 0 is
// decremented; a due beacon's turn is queued in `sender` and its countdown
// waits for the answer (see ConfigSender::done); a beacon that has a command
// queued or at the link is passed by. With the link down a due beacon is
// put back by CONFIG_COUNTDOWN_RETRY without a turn. Never waits for the
// dongle.
void config_cycle_tick_queued(BeaconSlots records, uint32_t record_count, ConfigSender& sender,
                              const LinkConnectedFn& link_connected);

// The number of ticks from now until the first tick that sends a command (a
// beacon's countdown of N sends on the (N + 1)-th tick); the ticks before it
// only count down, so the window need not wake for them. 0 when no listed
// beacon takes part or every one that does waits for an answer.
uint32_t config_ticks_until_due(BeaconSlots records, uint32_t record_count, const ConfigSender& sender);

// True when some listed beacon takes part in the cycle (sends interval
// reports): the cycle's timer has work only then.
bool config_cycle_has_work(BeaconSlots records, uint32_t record_count);

// The row that an edit would open: `selected_row` when it names a listed
// beacon whose last report was an interval report, otherwise -1.
int32_t edit_target_row(BeaconSlots records, uint32_t record_count, int32_t selected_row);

// After an edit that ended with OK: the beacon with `serial_number` is sent
// its settings by the dialog already, so its next cycle send is
// CONFIG_COUNTDOWN_EDITED ticks away. The record is looked up by serial
// number because the table may have been re-sorted or aged while the dialog
// was open. False when the beacon is no longer listed.
bool note_edit_accepted(BeaconSlots records, uint32_t record_count, uint32_t serial_number);

// The edit procedure without its timer handling: opens `edit` for a copy of
// the record at `selected_row` (see edit_target_row) and, when it ended with
// OK, restarts that beacon's countdown. False when nothing was edited.
bool run_beacon_edit(BeaconSlots records, const uint32_t& record_count, int32_t selected_row,
                     const EditBeaconFn& edit);
