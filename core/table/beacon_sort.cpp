// Sorting the beacon table: keys per column, a stable sort.
#include "core/table/beacon_sort.h"

#include <algorithm>

uint8_t sort_column = 0;
uint8_t sort_reversed = 0;

namespace {

template <typename T>
int three_way(T a, T b)
{
    // Written with < and > only, so unordered floats compare equal.
    if (a > b)
        return 1;
    if (a < b)
        return -1;
    return 0;
}

// Byte-wise comparison of NUL-ended names: bytes as unsigned values, the
// first difference decides. Never reads past the record's name field.
int compare_names(const uint8_t* a, const uint8_t* b)
{
    for (size_t i = 0; i < sizeof(BeaconRecord::name); ++i) {
        if (a[i] != b[i])
            return static_cast<int>(a[i]) - static_cast<int>(b[i]);
        if (a[i] == 0)
            return 0;
    }
    return 0;
}

int sign_of(int value)
{
    return three_way(value, 0);
}

}  // namespace

void reset_sort_state()
{
    sort_column = 0;
    sort_reversed = 0;
}

int compare_beacon_records(const BeaconRecord& a, const BeaconRecord& b)
{
    int result = 0;
    switch (sort_column) {
    case COLUMN_NUMBER:
        result = three_way(a.number, b.number);
        break;
    case COLUMN_NAME:
        result = compare_names(a.name, b.name);
        break;
    case COLUMN_SERIAL:
        result = three_way(a.serial_number, b.serial_number);
        break;
    case COLUMN_INTERVAL_BATTERY:
        result = three_way(a.battery_voltage, b.battery_voltage);
        break;
    // The last three sort largest first.
    case COLUMN_TX_LEVEL:
        result = three_way(b.tx_level, a.tx_level);
        break;
    case COLUMN_RSSI:
        result = three_way(b.rssi, a.rssi);
        break;
    case COLUMN_PACKET_COUNT:
        result = three_way(b.packet_count, a.packet_count);
        break;
    default:
        return 0;
    }
    return sort_reversed ? -sign_of(result) : result;
}

bool sort_ascending()
{
    const bool first_click_ascending = sort_column < COLUMN_TX_LEVEL;
    return first_click_ascending != (sort_reversed != 0);
}

void sort_beacons(BeaconRecord* records, uint32_t record_count)
{
    const auto in_front = [](const BeaconRecord& a, const BeaconRecord& b) { return compare_beacon_records(a, b) < 0; };
    // Most calls find the table in order (a report that moved no key, a
    // removal). A stable sort leaves an ordered table exactly as it is, so
    // the check spares its buffer and its passes and changes no order.
    if (std::is_sorted(records, records + record_count, in_front))
        return;
    std::stable_sort(records, records + record_count, in_front);
}

ColumnClick column_click(int column)
{
    ColumnClick click{};
    if (column < 0 || column >= SORTABLE_COLUMN_COUNT)
        return click;

    click.sorts = true;
    click.clicked = {column, HEADER_CLICKED_COLOUR};
    if (column == sort_column) {
        sort_reversed = sort_reversed ? 0 : 1;
    } else {
        if (sort_column < SORTABLE_COLUMN_COUNT) {
            click.has_previous = true;
            click.previous = {sort_column, HEADER_PREVIOUS_COLOUR};
        }
        sort_reversed = 0;
    }
    sort_column = static_cast<uint8_t>(column);
    return click;
}
