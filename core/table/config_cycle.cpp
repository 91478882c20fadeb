#include "core/table/config_cycle.h"

#include <algorithm>
#include <cstdlib>

void randomise_config_countdowns(BeaconSlots records)
{
    for (BeaconRecord& record : records)
        record.config_countdown = std::rand() % CONFIG_COUNTDOWN_SPREAD;
}

bool ConfigInFlight::holds(uint32_t serial) const
{
    return std::find(serials.begin(), serials.end(), serial) != serials.end();
}

namespace {

// One tick; `send` sends or queues a due beacon's command and sets what
// follows for it.
template <typename Send>
void tick_records(BeaconSlots records, const uint32_t& record_count, const ConfigInFlight* in_flight,
                  const LinkConnectedFn& link_connected, Send send)
{
    // `send` may take seconds; the count is read again after each record.
    for (size_t i = 0; i < record_count && i < records.size(); ++i) {
        BeaconRecord& record = records[i];
        if (record.report_kind != REPORT_KIND_INTERVAL)
            continue;
        if (in_flight && in_flight->holds(record.serial_number))
            continue;
        if (record.config_countdown > 0)
            --record.config_countdown;
        else if (!link_connected())
            record.config_countdown = CONFIG_COUNTDOWN_RETRY;
        else
            send(i);
    }
}

}  // namespace

void config_cycle_tick(BeaconSlots records, const uint32_t& record_count,
                       const LinkConnectedFn& link_connected, const ConfigureBeaconFn& configure)
{
    tick_records(records, record_count, nullptr, link_connected, [&](size_t i) {
        const BeaconRecord copy = records[i];
        const bool acked = configure(copy);
        records[i].config_countdown = acked ? CONFIG_COUNTDOWN_ACKED : CONFIG_COUNTDOWN_RETRY;
    });
}

void config_cycle_tick_queued(BeaconSlots records, uint32_t record_count, ConfigInFlight& in_flight,
                              const LinkConnectedFn& link_connected, const QueueConfigureFn& queue)
{
    tick_records(records, record_count, &in_flight, link_connected, [&](size_t i) {
        in_flight.serials.push_back(records[i].serial_number);
        queue(records[i]);
    });
}

void config_cycle_result(BeaconSlots records, uint32_t record_count, ConfigInFlight& in_flight,
                         uint32_t serial_number, bool acknowledged)
{
    auto& serials = in_flight.serials;
    serials.erase(std::remove(serials.begin(), serials.end(), serial_number), serials.end());
    for (size_t i = 0; i < record_count && i < records.size(); ++i) {
        if (records[i].serial_number == serial_number) {
            records[i].config_countdown = acknowledged ? CONFIG_COUNTDOWN_ACKED : CONFIG_COUNTDOWN_RETRY;
            return;
        }
    }
}

uint32_t config_ticks_until_due(BeaconSlots records, uint32_t record_count, const ConfigInFlight& in_flight)
{
    uint32_t soonest = 0;
    for (size_t i = 0; i < record_count && i < records.size(); ++i) {
        const BeaconRecord& r = records[i];
        if (r.report_kind != REPORT_KIND_INTERVAL || in_flight.holds(r.serial_number))
            continue;
        const uint32_t ticks = static_cast<uint32_t>(std::max<int32_t>(r.config_countdown, 0)) + 1;
        if (soonest == 0 || ticks < soonest)
            soonest = ticks;
    }
    return soonest;
}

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
