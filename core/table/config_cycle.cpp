#include "core/table/config_cycle.h"

#include <cstdlib>

void randomise_config_countdowns(BeaconSlots records)
{
    for (BeaconRecord& record : records)
        record.config_countdown = std::rand() % CONFIG_COUNTDOWN_SPREAD;
}

void config_cycle_tick(BeaconSlots records, const uint32_t& record_count,
                       const LinkConnectedFn& link_connected, const ConfigureBeaconFn& configure)
{
    // `configure` may take seconds; the count is read again after each record.
    for (size_t i = 0; i < record_count && i < records.size(); ++i) {
        BeaconRecord& record = records[i];
        if (record.report_kind != REPORT_KIND_INTERVAL)
            continue;
        if (record.config_countdown > 0) {
            --record.config_countdown;
        } else if (!link_connected()) {
            record.config_countdown = CONFIG_COUNTDOWN_RETRY;
        } else {
            const BeaconRecord copy = record;
            const bool acked = configure(copy);
            records[i].config_countdown = acked ? CONFIG_COUNTDOWN_ACKED : CONFIG_COUNTDOWN_RETRY;
        }
    }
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
