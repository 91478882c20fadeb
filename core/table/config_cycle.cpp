/*
 * Works out when each interval beacon is due for a configure command and passes those commands to
 * the link one at a time. A tick counts the records' countdowns down and queues a due beacon's
 * serial number in the sender; next() turns it into a command, and done() writes the new countdown
 * that starts the next round. Until done() is called, next() hands out nothing more. Beacons are
 * tracked by serial number, since a row can move or vanish between these calls. note_reports()
 * clears what the sender remembers once reports have caught up with it.
 */
#include "core/table/config_cycle.h"

#include <algorithm>
#include <cstdlib>

void randomise_config_countdowns(BeaconSlots records)
{
    for (BeaconRecord& record : records)
        record.config_countdown = std::rand() % CONFIG_COUNTDOWN_SPREAD;
}

void config_cycle_tick_queued(BeaconSlots records, uint32_t record_count, ConfigSender& sender,
                              const LinkConnectedFn& link_connected)
{
    // Both bounds are needed: a record_count above the span's size would otherwise read past the
    // table.
    for (size_t i = 0; i < record_count && i < records.size(); ++i) {
        BeaconRecord& record = records[i];
        if (record.report_kind != REPORT_KIND_INTERVAL || sender.holds(record.serial_number))
            continue;
        // A countdown of 1 drops to 0 on this tick and the turn is queued on the next. Queuing
        // leaves the countdown at 0; the holds() test above then keeps the beacon from being
        // queued again. The link is asked about only for a beacon that is due.
        if (record.config_countdown > 0)
            --record.config_countdown;
        else if (!link_connected())
            record.config_countdown = CONFIG_COUNTDOWN_RETRY;
        else
            sender.queue_cycle(record.serial_number);
    }
}

uint32_t config_ticks_until_due(BeaconSlots records, uint32_t record_count, const ConfigSender& sender)
{
    // 0 can stand for "none found" because a beacon that takes part gives at least 1.
    uint32_t soonest = 0;
    for (size_t i = 0; i < record_count && i < records.size(); ++i) {
        const BeaconRecord& r = records[i];
        if (r.report_kind != REPORT_KIND_INTERVAL || sender.holds(r.serial_number))
            continue;
        // The clamp comes before the cast: a countdown of -1 is due like 0 and gives 1, where the
        // bare cast plus one would wrap to 0, the "none" value. Countdowns 7 and 3 give 8 and 4,
        // so the result is 4.
        const uint32_t ticks = static_cast<uint32_t>(std::max<int32_t>(r.config_countdown, 0)) + 1;
        if (soonest == 0 || ticks < soonest)
            soonest = ticks;
    }
    return soonest;
}

// Does not ask the sender, so it stays true while every such beacon waits for an answer, when
// config_ticks_until_due gives 0.
bool config_cycle_has_work(BeaconSlots records, uint32_t record_count)
{
    for (size_t i = 0; i < record_count && i < records.size(); ++i)
        if (records[i].report_kind == REPORT_KIND_INTERVAL)
            return true;
    return false;
}

int32_t edit_target_row(BeaconSlots records, uint32_t record_count, int32_t selected_row)
{
    if (selected_row < 0 || static_cast<uint32_t>(selected_row) >= record_count ||
        static_cast<size_t>(selected_row) >= records.size())
        return -1;
    if (records[selected_row].report_kind != REPORT_KIND_INTERVAL)
        return -1;
    return selected_row;
}

bool note_edit_accepted(BeaconSlots records, uint32_t record_count, uint32_t serial_number)
{
    for (size_t i = 0; i < record_count && i < records.size(); ++i) {
        if (records[i].serial_number == serial_number) {
            records[i].config_countdown = CONFIG_COUNTDOWN_EDITED;
            return true;
        }
    }
    return false;
}

// record_count is a reference so that the lookup after the dialog sees the count as it is then,
// not as it was on entry. The result is true once the dialog was opened, also when it was
// cancelled or the beacon has left the table since.
bool run_beacon_edit(BeaconSlots records, const uint32_t& record_count, int32_t selected_row,
                     const EditBeaconFn& edit)
{
    const int32_t row = edit_target_row(records, record_count, selected_row);
    if (row < 0)
        return false;
    const BeaconRecord copy = records[row];
    // The dialog's modal loop keeps handling reports and ticks: the table may
    // change under it, so only the serial number is trusted afterwards.
    if (edit(copy))
        note_edit_accepted(records, record_count, copy.serial_number);
    return true;
}

// ---- ConfigSender ----------------------------------------------------------

namespace {

// The pointer is into the caller's table and names a row, not a beacon: after a sort or removal it
// may show another record, so use it at once.
BeaconRecord* listed(BeaconSlots records, uint32_t record_count, uint32_t serial_number)
{
    for (size_t i = 0; i < record_count && i < records.size(); ++i)
        if (records[i].serial_number == serial_number)
            return &records[i];
    return nullptr;
}

// The name bytes as the beacon keeps them: up to the first NUL.
bool same_name(const uint8_t* a, const uint8_t* b)
{
    for (size_t i = 0; i < BEACON_NAME_BYTES; ++i) {
        if (a[i] != b[i])
            return false;
        // The bytes are equal here, so one test finds the end of both names; whatever follows the
        // NUL does not count.
        if (a[i] == 0)
            return true;
    }
    return true;
}

bool same_settings(const BeaconSettings& a, const BeaconSettings& b)
{
    return a.serial_number == b.serial_number && a.interval == b.interval && a.tx_level == b.tx_level &&
           same_name(a.name, b.name);
}

}  // namespace

ConfigSender::BeaconState* ConfigSender::state_of(uint32_t serial_number)
{
    for (BeaconState& state : states_)
        if (state.serial_number == serial_number)
            return &state;
    return nullptr;
}

const ConfigSender::BeaconState* ConfigSender::state_of(uint32_t serial_number) const
{
    return const_cast<ConfigSender*>(this)->state_of(serial_number);
}

// The reference points into a vector: adding or erasing another entry can invalidate it.
ConfigSender::BeaconState& ConfigSender::state_for(uint32_t serial_number)
{
    if (BeaconState* state = state_of(serial_number))
        return *state;
    BeaconState& added = states_.emplace_back();
    added.serial_number = serial_number;
    return added;
}

void ConfigSender::queue_cycle(uint32_t serial_number)
{
    if (!holds(serial_number))
        cycle_waiting_.push_back(serial_number);
}

void ConfigSender::queue_operator(const BeaconSettings& settings)
{
    BeaconState& state = state_for(settings.serial_number);
    // Must be taken before `told` and `settings` are overwritten below, or a withdrawal would
    // restore the new settings.
    Withdrawable waiting{settings, state.told, state.settings};
    // A second confirmation before the first went out replaces it; what the
    // beacon was told before both is what a withdrawal restores.
    if (operator_waiting_ && operator_waiting_->settings.serial_number == settings.serial_number) {
        // With interval 20 confirmed and then 30 while 20 still waits, `state` already says 20,
        // which never went out; the first confirmation's saved values are carried over instead.
        waiting.had_told = operator_waiting_->had_told;
        waiting.told_before = operator_waiting_->told_before;
    }
    operator_waiting_ = waiting;
    state.told = true;
    state.settings = settings;
    cycle_waiting_.erase(std::remove(cycle_waiting_.begin(), cycle_waiting_.end(), settings.serial_number),
                         cycle_waiting_.end());
}

bool ConfigSender::withdraw_operator()
{
    if (!operator_waiting_)
        return false;
    // The entry may be gone by now: note_reports erases it when the beacon already reports the
    // waiting settings and has no misses. state_for then makes it anew.
    BeaconState& state = state_for(operator_waiting_->settings.serial_number);
    state.told = operator_waiting_->had_told;
    state.settings = operator_waiting_->told_before;
    operator_waiting_.reset();
    return true;
}

bool ConfigSender::operator_waiting() const
{
    return operator_waiting_.has_value();
}

std::optional<ConfigSender::Command> ConfigSender::next(BeaconSlots records, uint32_t record_count)
{
    if (at_link_)
        return std::nullopt;
    if (operator_waiting_) {
        // Unlike a cycle turn, this goes out even when the beacon is no longer listed.
        at_link_ = Command{Origin::OPERATOR, operator_waiting_->settings};
        operator_waiting_.reset();
        return at_link_;
    }
    while (!cycle_waiting_.empty()) {
        const uint32_t serial = cycle_waiting_.front();
        cycle_waiting_.erase(cycle_waiting_.begin());
        if (const BeaconRecord* record = listed(records, record_count, serial)) {
            // The settings are read only now, so a confirmation or report that came while the turn
            // waited is included.
            at_link_ = Command{Origin::CYCLE, cycle_settings(*record)};
            return at_link_;
        }
    }
    return std::nullopt;
}

std::optional<ConfigSender::Command> ConfigSender::done(BeaconSlots records, uint32_t record_count,
                                                        bool acknowledged)
{
    return done(records, record_count, acknowledged ? CommandOutcome::ACKNOWLEDGED : CommandOutcome::UNANSWERED);
}

std::optional<ConfigSender::Command> ConfigSender::done(BeaconSlots records, uint32_t record_count,
                                                        CommandOutcome outcome)
{
    const bool acknowledged = outcome == CommandOutcome::ACKNOWLEDGED;
    if (!at_link_)
        return std::nullopt;
    // Copied because the reset below destroys the original, and the caller gets it back.
    const Command finished = *at_link_;
    at_link_.reset();
    const uint32_t serial = finished.settings.serial_number;
    BeaconRecord* record = listed(records, record_count, serial);
    BeaconState& state = state_for(serial);
    if (finished.origin == Origin::CYCLE && outcome == CommandOutcome::NOT_SENT) {
        // Never asked: nothing learnt of the beacon. Its turn comes again
        // soon, as for a beacon due while the link is down.
        if (record)
            record->config_countdown = CONFIG_COUNTDOWN_RETRY;
    } else if (finished.origin == Origin::CYCLE) {
        // Counted before the pause is worked out, so the first miss asks for retry_countdown(1).
        state.misses = acknowledged ? 0 : state.misses + 1;
        if (record)
            record->config_countdown = acknowledged ? CONFIG_COUNTDOWN_ACKED : retry_countdown(state.misses);
    } else if (acknowledged) {
        // The beacon has just been sent what the cycle would send it.
        state.misses = 0;
        if (record)
            record->config_countdown = CONFIG_COUNTDOWN_EDITED;
    }
    // An operator's command that was not acknowledged changes neither countdown nor misses. `told`
    // is left alone too, so while it is set the next cycle turn repeats those settings.
    return finished;
}

bool ConfigSender::holds(uint32_t serial_number) const
{
    if (at_link_ && at_link_->settings.serial_number == serial_number)
        return true;
    if (operator_waiting_ && operator_waiting_->settings.serial_number == serial_number)
        return true;
    return std::find(cycle_waiting_.begin(), cycle_waiting_.end(), serial_number) != cycle_waiting_.end();
}

BeaconSettings ConfigSender::cycle_settings(const BeaconRecord& record) const
{
    const BeaconState* state = state_of(record.serial_number);
    if (state && state->told)
        return state->settings;
    return BeaconSettings(record);
}

void ConfigSender::note_reports(BeaconSlots records, uint32_t record_count)
{
    for (BeaconState& state : states_) {
        const BeaconRecord* record = listed(records, record_count, state.serial_number);
        // A beacon waiting here keeps its entry: its answer may still come.
        if (!record && !holds(state.serial_number)) {
            // Only marks the entry for the erase below; erasing inside this loop would invalidate
            // its iterators.
            state.serial_number = 0;
            state.told = false;
            state.misses = 0;
            continue;
        }
        if (record && state.told && same_settings(state.settings, BeaconSettings(*record)))
            state.told = false;
    }
    // An entry with nothing told and no misses equals what state_for would create, so dropping it
    // loses nothing.
    states_.erase(std::remove_if(states_.begin(), states_.end(),
                                 [](const BeaconState& s) { return !s.told && s.misses == 0; }),
                  states_.end());
}

size_t ConfigSender::unreached_count(BeaconSlots records, uint32_t record_count) const
{
    size_t count = 0;
    // Entries of beacons that left the table stay until note_reports runs, hence the lookup.
    for (const BeaconState& state : states_)
        if (state.misses > 0 && listed(records, record_count, state.serial_number))
            ++count;
    return count;
}

int32_t ConfigSender::retry_countdown(uint32_t misses)
{
    int32_t pause = CONFIG_COUNTDOWN_RETRY;
    // Misses 1 to 5 give 5, 10, 20, 40 and 80; the sixth reaches 160 and is cut to 120. Stopping
    // at the cap also keeps a long run of misses from overflowing `pause`.
    for (uint32_t i = 1; i < misses && pause < CONFIG_COUNTDOWN_ACKED; ++i)
        pause *= 2;
    return std::min(pause, CONFIG_COUNTDOWN_ACKED);
}
