// The keep-in-configuration-mode cycle and the bookkeeping of the edit
// procedure, without the toolkit: the main window's timer handler and edit
// command call these with its beacon table.
//
// Everything here runs on the GUI thread that owns the table; no locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/table/beacon_record.h"

// How often every front end runs one tick of the cycle (config_cycle_tick);
// the countdowns below are in these ticks.
inline constexpr std::chrono::milliseconds CONFIG_TICK{1000};

// Countdowns in ticks of the configuration cycle.
constexpr int32_t CONFIG_COUNTDOWN_SPREAD = 120;  // randomised countdowns lie in 0..119
constexpr int32_t CONFIG_COUNTDOWN_ACKED = 120;   // after an acknowledged configure command
constexpr int32_t CONFIG_COUNTDOWN_RETRY = 5;     // after a failed one, or with the link down
constexpr int32_t CONFIG_COUNTDOWN_EDITED = 120;  // after the edit dialog ended with OK

// The whole table: all MAX_BEACONS slots, used or not.
using BeaconSlots = std::span<BeaconRecord, MAX_BEACONS>;

// Sends one beacon its settings; true when the dongle acknowledged.
// link_configure_beacon in the program, a fake in tests.
using ConfigureBeaconFn = std::function<bool(const BeaconRecord&)>;

// Whether the dongle is connected now; link_get_status() == 0 in the program.
using LinkConnectedFn = std::function<bool()>;

// Hands one beacon's configure command to the link without waiting; its
// result comes back later through config_cycle_result.
using QueueConfigureFn = std::function<void(const BeaconRecord&)>;

// The beacons (by serial number) whose cycle command has been handed to the
// link and has not come back yet. A tick passes them by: their countdown
// waits for the result, and no second command is queued for them.
struct ConfigInFlight {
    std::vector<uint32_t> serials;
    bool holds(uint32_t serial) const;
};

// Shows the edit dialog for a copy of a beacon; true when it ended with OK.
using EditBeaconFn = std::function<bool(const BeaconRecord&)>;

// Gives every slot (used or not) a countdown of rand() % CONFIG_COUNTDOWN_SPREAD,
// so the beacons fall due spread over two minutes.
void randomise_config_countdowns(BeaconSlots records);

// One tick of the cycle over the first `record_count` records, in table order.
// Only interval beacons take part: a countdown above 0 is decremented; one
// that has run out sends the beacon its own settings through `configure`
// and restarts at CONFIG_COUNTDOWN_ACKED or CONFIG_COUNTDOWN_RETRY. With the
// link down a due beacon is put back by CONFIG_COUNTDOWN_RETRY without a
// send, so no tick blocks on commands that cannot be acknowledged; the link
// is asked again for every due beacon, since it may drop during a tick.
// `record_count` is read anew for every record.
void config_cycle_tick(BeaconSlots records, const uint32_t& record_count,
                       const LinkConnectedFn& link_connected, const ConfigureBeaconFn& configure);

// The same tick for a link that answers later: a due beacon's command is
// queued and the beacon counts as in flight until config_cycle_result; the
// beacons due on one tick are queued in table order, so the link sends them
// in that order.
void config_cycle_tick_queued(BeaconSlots records, uint32_t record_count, ConfigInFlight& in_flight,
                              const LinkConnectedFn& link_connected, const QueueConfigureFn& queue);

// The result of a queued command: the beacon with `serial_number`, if still
// listed, restarts at CONFIG_COUNTDOWN_ACKED or CONFIG_COUNTDOWN_RETRY
// (looked up by serial number: the table may have been re-sorted meanwhile).
void config_cycle_result(BeaconSlots records, uint32_t record_count, ConfigInFlight& in_flight,
                         uint32_t serial_number, bool acknowledged);

// The number of ticks from now until the first tick that sends a command (a
// beacon's countdown of N sends on the (N + 1)-th tick); the ticks before it
// only count down, so the window need not wake for them. 0 when no listed
// beacon takes part or every one that does waits for a result.
uint32_t config_ticks_until_due(BeaconSlots records, uint32_t record_count, const ConfigInFlight& in_flight);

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
