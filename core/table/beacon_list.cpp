#include "core/table/beacon_list.h"

#include "core/table/beacon_sort.h"

namespace {

// What an ageing tick did, from the calls it makes on the rows. The table
// calls delete_row while the record still stands at `row`.
class AgeingChanges : public BeaconRows {
public:
    explicit AgeingChanges(const BeaconRecord* records) : records_(records) {}
    void update_row(const BeaconRecord&, int) override { outcome.changed = true; }
    void delete_row(int row) override
    {
        outcome.changed = true;
        outcome.removed.push_back(records_[row].serial_number);
    }
    void refresh_rows() override {}
    BeaconList::AgeOutcome outcome;

private:
    const BeaconRecord* records_;
};

}  // namespace

ReportResult BeaconList::report(const uint8_t* report_bytes)
{
    return apply_beacon_report(records_, count_, report_bytes);
}

void BeaconList::sort()
{
    sort_beacons(records_, count_);
}

BeaconList::AgeOutcome BeaconList::age()
{
    AgeingChanges changes(records_);
    age_beacons(records_, count_, changes);
    return changes.outcome;
}

const BeaconRecord* BeaconList::find(uint32_t serial) const
{
    for (uint32_t i = 0; i < count_; ++i)
        if (records_[i].serial_number == serial)
            return &records_[i];
    return nullptr;
}
