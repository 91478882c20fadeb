// The keep-in-configuration-mode cycle and the edit bookkeeping, driven step
// by step over a small beacon table with a fake configure command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/table/config_cycle.h"

namespace {

// Slots behind the listed records carry this; nothing but randomising may touch them.
constexpr int32_t UNUSED_SLOT_MARK = 777;

struct Beacon {
    uint32_t serial;
    uint8_t kind;
    int32_t countdown;
};

enum class Op {
    TICK_ACKED,      // tick, the link up, every send acknowledged
    TICK_UNACKED,    // tick, the link up, no send acknowledged
    TICK_LINK_DOWN,  // tick with the link down
    TICK_LINK_DROPS, // tick; the link drops during the first send, which goes unanswered
    SET_KIND,        // row `a` reports kind `b` from now on
    RANDOMISE,
    EDIT_OK,         // edit row `a`; the table is re-sorted (reversed) while the dialog is open
    EDIT_CANCEL,     // edit row `a`; same re-sort, then Cancel
};

struct Step {
    Op op;
    int a = 0;
    int b = 0;
};

struct CycleCase {
    const char* name;
    std::vector<Beacon> table;
    std::vector<Step> steps;
    std::vector<uint32_t> sent;            // serial numbers configured, in order
    std::vector<uint32_t> edited;          // serial numbers the dialog was opened for
    std::vector<int32_t> countdowns;       // per row, after the steps (in the final order)
    bool spread_all_slots = false;         // every slot 0..119 instead of the checks above
};

std::vector<Step> Ticks(Op op, int count)
{
    return std::vector<Step>(count, Step{op});
}

std::vector<Step> Join(std::vector<std::vector<Step>> parts)
{
    std::vector<Step> all;
    for (auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const Step TICK{Op::TICK_ACKED};

const CycleCase CASES[] = {
    {"empty table: a tick does nothing", {}, {TICK, {Op::TICK_LINK_DOWN}}, {}, {}, {}},
    {"new interval beacon is sent on the next tick", {{11, 4, 0}}, {TICK}, {11}, {}, {120}},
    {"countdown above 0 only counts down", {{11, 4, 3}}, {TICK, TICK}, {}, {}, {1}},
    {"battery beacons are never sent and keep their countdown", {{11, 3, 0}, {12, 3, 2}},
     Ticks(Op::TICK_ACKED, 4), {}, {}, {0, 2}},
    {"unacknowledged: retried on the sixth tick", {{11, 4, 0}},
     Join({{{Op::TICK_UNACKED}}, Ticks(Op::TICK_ACKED, 5), {TICK}}), {11, 11}, {}, {120}},
    {"unacknowledged: 5", {{11, 4, 0}}, {{Op::TICK_UNACKED}}, {11}, {}, {5}},
    {"link down: 5 at once, nothing sent", {{11, 4, 0}, {12, 4, 2}}, {{Op::TICK_LINK_DOWN}}, {}, {}, {5, 1}},
    {"link drops during a tick: later due beacons are not sent", {{11, 4, 0}, {12, 4, 0}, {13, 4, 3}},
     {{Op::TICK_LINK_DROPS}}, {11}, {}, {5, 5, 2}},
    {"due beacons served in table order within one tick", {{11, 4, 0}, {12, 3, 0}, {13, 4, 0}, {14, 4, 1}},
     {TICK}, {11, 13}, {}, {120, 0, 120, 0}},
    {"kind 4 -> 3 -> 4 resumes the old countdown", {{11, 4, 10}},
     {TICK, {Op::SET_KIND, 0, 3}, TICK, TICK, TICK, {Op::SET_KIND, 0, 4}, TICK}, {}, {}, {8}},
    {"randomise fills all 30 slots", {{11, 4, 0}, {12, 3, 0}}, {{Op::RANDOMISE}}, {}, {}, {}, true},
    {"OK: 120 on the edited beacon after a re-sort moved it", {{11, 4, 7}, {12, 4, 7}, {13, 4, 7}},
     {{Op::EDIT_OK, 0}}, {}, {11}, {7, 7, 120}},
    {"OK does not send by itself", {{11, 4, 0}}, {{Op::EDIT_OK, 0}}, {}, {11}, {120}},
    {"Cancel: unchanged", {{11, 4, 7}, {12, 4, 9}}, {{Op::EDIT_CANCEL, 1}}, {}, {12}, {9, 7}},
    {"battery beacon cannot be edited", {{11, 3, 7}}, {{Op::EDIT_OK, 0}}, {}, {}, {7}},
    {"selected row out of range: nothing edited", {{11, 4, 7}, {12, 4, 7}},
     {{Op::EDIT_OK, -1}, {Op::EDIT_OK, 2}, {Op::EDIT_OK, 29}, {Op::EDIT_OK, 30}, {Op::EDIT_OK, -5}}, {}, {},
     {7, 7}},
};

class ConfigCycle : public ::testing::TestWithParam<CycleCase> {
protected:
    BeaconRecord records[MAX_BEACONS] = {};
    uint32_t record_count = 0;
    std::vector<uint32_t> sent;
    std::vector<uint32_t> edited;

    void Load(const std::vector<Beacon>& table)
    {
        for (BeaconRecord& slot : records)
            slot.config_countdown = UNUSED_SLOT_MARK;
        for (const Beacon& b : table) {
            BeaconRecord& r = records[record_count++];
            r.serial_number = b.serial;
            r.report_kind = b.kind;
            r.config_countdown = b.countdown;
            r.interval = 10;
        }
    }

    void Tick(bool link_up, bool ack, bool drop_on_send = false)
    {
        config_cycle_tick(records, record_count, [&] { return link_up; }, [&](const BeaconRecord& r) {
            sent.push_back(r.serial_number);
            if (drop_on_send)
                link_up = false;
            return ack;
        });
    }

    void Edit(int row, bool ok)
    {
        run_beacon_edit(records, record_count, row, [&](const BeaconRecord& r) {
            edited.push_back(r.serial_number);
            // A report arrives while the dialog is open and the table is re-sorted.
            std::reverse(records, records + record_count);
            return ok;
        });
    }

    void Run(const Step& step)
    {
        switch (step.op) {
        case Op::TICK_ACKED: Tick(true, true); break;
        case Op::TICK_UNACKED: Tick(true, false); break;
        case Op::TICK_LINK_DOWN: Tick(false, true); break;
        case Op::TICK_LINK_DROPS: Tick(true, false, true); break;
        case Op::SET_KIND: records[step.a].report_kind = static_cast<uint8_t>(step.b); break;
        case Op::RANDOMISE: randomise_config_countdowns(records); break;
        case Op::EDIT_OK: Edit(step.a, true); break;
        case Op::EDIT_CANCEL: Edit(step.a, false); break;
        }
    }
};

TEST_P(ConfigCycle, Steps)
{
    const CycleCase& c = GetParam();
    std::srand(1);
    Load(c.table);
    for (const Step& step : c.steps)
        Run(step);

    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(edited, c.edited);
    if (c.spread_all_slots) {
        std::vector<int32_t> values;
        for (const BeaconRecord& r : records) {
            EXPECT_GE(r.config_countdown, 0);
            EXPECT_LT(r.config_countdown, CONFIG_COUNTDOWN_SPREAD);
            values.push_back(r.config_countdown);
        }
        std::sort(values.begin(), values.end());
        EXPECT_GT(std::unique(values.begin(), values.end()) - values.begin(), 1) << "not spread";
        return;
    }
    std::vector<int32_t> countdowns;
    for (uint32_t i = 0; i < record_count; ++i)
        countdowns.push_back(records[i].config_countdown);
    EXPECT_EQ(countdowns, c.countdowns);
    for (size_t i = record_count; i < MAX_BEACONS; ++i)
        EXPECT_EQ(records[i].config_countdown, UNUSED_SLOT_MARK) << "slot " << i;
}

std::string CaseName(const ::testing::TestParamInfo<CycleCase>& info)
{
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigCycle, ::testing::ValuesIn(CASES), CaseName);

void PrintTo(const CycleCase& c, std::ostream* os)
{
    *os << c.name;
}

// A tick that finds the table shorter after a send stops at the new end.
TEST(ConfigCycleTick, ReadsTheCountAfterEachSend)
{
    BeaconRecord records[MAX_BEACONS] = {};
    uint32_t record_count = 2;
    for (uint32_t i = 0; i < record_count; ++i) {
        records[i].serial_number = 100 + i;
        records[i].report_kind = REPORT_KIND_INTERVAL;
    }
    std::vector<uint32_t> sent;
    config_cycle_tick(records, record_count, [] { return true; }, [&](const BeaconRecord& r) {
        sent.push_back(r.serial_number);
        record_count = 1;  // the beacon table shrank meanwhile
        return true;
    });
    EXPECT_EQ(sent, std::vector<uint32_t>{100});
    EXPECT_EQ(records[1].config_countdown, 0);
}

}  // namespace
