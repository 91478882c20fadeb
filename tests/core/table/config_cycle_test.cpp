// The keep-in-configuration-mode cycle and the edit bookkeeping, driven step
// by step over a small beacon table with a fake configure command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/table/config_cycle.h"
#include "core/table/tick_grid.h"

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

    ConfigSender sender;

    // One tick, then the link's answers to every turn it queued, one
    // command at a time; with the link gone, a command never goes out.
    void Tick(bool link_up, bool ack, bool drop_on_send = false)
    {
        config_cycle_tick_queued(records, record_count, sender, [&] { return link_up; });
        while (const std::optional<ConfigSender::Command> command = sender.next(records, record_count)) {
            if (!link_up) {
                sender.done(records, record_count, CommandOutcome::NOT_SENT);
                continue;
            }
            sent.push_back(command->settings.serial_number);
            if (drop_on_send)
                link_up = false;
            sender.done(records, record_count, ack ? CommandOutcome::ACKNOWLEDGED : CommandOutcome::UNANSWERED);
        }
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

// A turn whose beacon left the table while an earlier command was at the
// link is dropped: the table's new end counts, not the one at the tick.
TEST(ConfigCycleTick, ReadsTheCountAfterEachSend)
{
    BeaconRecord records[MAX_BEACONS] = {};
    uint32_t record_count = 2;
    for (uint32_t i = 0; i < record_count; ++i) {
        records[i].serial_number = 100 + i;
        records[i].report_kind = REPORT_KIND_INTERVAL;
    }
    ConfigSender sender;
    std::vector<uint32_t> sent;
    config_cycle_tick_queued(records, record_count, sender, [] { return true; });
    while (const std::optional<ConfigSender::Command> command = sender.next(records, record_count)) {
        sent.push_back(command->settings.serial_number);
        record_count = 1;  // the beacon table shrank meanwhile
        sender.done(records, record_count, CommandOutcome::ACKNOWLEDGED);
    }
    EXPECT_EQ(sent, std::vector<uint32_t>{100});
    EXPECT_EQ(records[1].config_countdown, 0);
}

}  // namespace

// ---- One command at a time: the cycle's turns and the operator's edits ------

namespace sender {

constexpr uint32_t SERIALS[] = {11, 12, 13};

BeaconSettings Settings(uint32_t serial, const char* name, uint16_t interval, int8_t tx_level)
{
    BeaconSettings s;
    s.serial_number = serial;
    std::memcpy(s.name, name, std::min(std::strlen(name), BEACON_NAME_BYTES));
    s.interval = interval;
    s.tx_level = tx_level;
    return s;
}

bool Same(const BeaconSettings& a, const BeaconSettings& b)
{
    return a.serial_number == b.serial_number && a.interval == b.interval && a.tx_level == b.tx_level &&
           std::memcmp(a.name, b.name, BEACON_NAME_BYTES) == 0;
}

std::string Text(const BeaconSettings& s)
{
    return std::to_string(s.serial_number) + ":" +
           std::string(reinterpret_cast<const char*>(s.name), strnlen(reinterpret_cast<const char*>(s.name), 8)) +
           "/" + std::to_string(s.interval) + "s/" + std::to_string(s.tx_level);
}

// A world of three interval beacons, a dongle that takes one command at a
// time and answers it at some later step, and an operator who edits. The
// beacons take every command that reaches them (acknowledged or not, as the
// dongle passes them on) and report what they hold at random steps.
class World {
public:
    explicit World(unsigned seed) : rng(seed)
    {
        for (uint32_t serial : SERIALS) {
            BeaconRecord& r = records[record_count++];
            const BeaconSettings held = Settings(serial, "OLD", 10, 0);
            std::memcpy(r.name, held.name, BEACON_NAME_BYTES);
            r.serial_number = serial;
            r.interval = held.interval;
            r.tx_level = held.tx_level;
            r.report_kind = REPORT_KIND_INTERVAL;
            r.config_countdown = static_cast<int32_t>(rng() % 3);
            beacons.push_back(held);
        }
    }

    // One random step of the schedule.
    void Step()
    {
        switch (rng() % 6) {
        case 0: Tick(); break;
        case 1: Answer(); break;
        case 2: Report(); break;
        case 3: Confirm(); break;
        case 4: Withdraw(); break;
        default: Answer(); break;
        }
    }

    // Until nothing waits: every answer acknowledged, every beacon reports.
    void Drain()
    {
        for (int i = 0; i < 200 && (at_link || sender.operator_waiting()); ++i) {
            ack_rate_percent = 100;
            Answer();
            Hand();
        }
        for (uint32_t serial : SERIALS)
            ReportOf(serial);
    }

    void Tick()
    {
        config_cycle_tick_queued(records, record_count, sender, [] { return true; });
        Hand();
    }

    void Answer()
    {
        if (!at_link)
            return;
        const bool acked = static_cast<int>(rng() % 100) < ack_rate_percent;
        at_link = false;
        const auto finished = sender.done(records, record_count, acked);
        ASSERT_TRUE(finished.has_value());
        Hand();
    }

    void Report() { ReportOf(SERIALS[rng() % std::size(SERIALS)]); }

    void ReportOf(uint32_t serial)
    {
        for (uint32_t i = 0; i < record_count; ++i) {
            if (records[i].serial_number != serial)
                continue;
            const BeaconSettings& held = beacons[i];
            std::memcpy(records[i].name, held.name, BEACON_NAME_BYTES);
            records[i].interval = held.interval;
            records[i].tx_level = held.tx_level;
        }
        sender.note_reports(records, record_count);
    }

    void Confirm()
    {
        if (sender.operator_waiting() || operator_at_link)
            return;  // one dialog at a time, waiting for its answer
        const uint32_t serial = SERIALS[rng() % std::size(SERIALS)];
        const std::string name = "E" + std::to_string(++edits);
        const BeaconSettings s =
            Settings(serial, name.c_str(), static_cast<uint16_t>(4 + rng() % 96), BEACON_TX_LEVELS_DBM[rng() % 5]);
        sender.queue_operator(s);
        pending_confirm = s;
        Hand();
    }

    void Withdraw()
    {
        if (sender.withdraw_operator()) {
            ASSERT_TRUE(pending_confirm.has_value());
            pending_confirm.reset();
        }
    }

    // Hands the next command to the dongle when it is free.
    void Hand()
    {
        if (at_link)
            return;
        const auto command = sender.next(records, record_count);
        if (!command)
            return;
        at_link = true;
        operator_at_link = command->origin == ConfigSender::Origin::OPERATOR;
        if (operator_at_link) {
            ASSERT_TRUE(pending_confirm.has_value());
            ASSERT_TRUE(Same(command->settings, *pending_confirm));
            confirmed[command->settings.serial_number] = *pending_confirm;
            pending_confirm.reset();
        }
        handed.push_back(command->settings);
        const uint32_t serial = command->settings.serial_number;
        // The rule: after the operator's settings went out, this beacon is
        // never sent anything else (until the operator confirms again).
        if (const auto it = confirmed.find(serial); it != confirmed.end()) {
            EXPECT_TRUE(Same(command->settings, it->second))
                << "sent " << Text(command->settings) << " after the operator confirmed " << Text(it->second);
        }
        for (uint32_t i = 0; i < record_count; ++i)
            if (records[i].serial_number == serial)
                beacons[i] = command->settings;
    }

    std::mt19937 rng;
    BeaconRecord records[MAX_BEACONS] = {};
    uint32_t record_count = 0;
    std::vector<BeaconSettings> beacons;  // what each beacon holds, by row
    ConfigSender sender;
    bool at_link = false;
    bool operator_at_link = false;
    int ack_rate_percent = 70;
    int edits = 0;
    std::optional<BeaconSettings> pending_confirm;
    std::map<uint32_t, BeaconSettings> confirmed;  // the operator's last settings that went out
    std::vector<BeaconSettings> handed;
};

}  // namespace sender

// Over many random schedules (the cycle's ticks before, during and after an
// edit; answers acknowledged or not, early or late; reports before and after
// the beacon took the edit; edits taken back while they wait): once the
// operator's settings went out, no command carries that beacon's older ones,
// and in the end every edited beacon holds what the operator confirmed last.
TEST(ConfigSender, NoOlderSettingsAfterAnEditOverManySchedules)
{
    constexpr unsigned SCHEDULES = 400;
    constexpr int STEPS = 150;
    size_t operator_commands = 0;
    size_t cycle_commands = 0;
    for (unsigned seed = 1; seed <= SCHEDULES; ++seed) {
        SCOPED_TRACE("schedule " + std::to_string(seed));
        sender::World world(seed);
        for (int step = 0; step < STEPS; ++step)
            world.Step();
        world.Drain();
        for (uint32_t i = 0; i < world.record_count; ++i) {
            const uint32_t serial = world.records[i].serial_number;
            if (const auto it = world.confirmed.find(serial); it != world.confirmed.end()) {
                EXPECT_TRUE(sender::Same(world.beacons[i], it->second))
                    << "beacon holds " << sender::Text(world.beacons[i]) << ", operator confirmed "
                    << sender::Text(it->second);
            }
        }
        for (const BeaconSettings& s : world.handed)
            (std::strncmp(reinterpret_cast<const char*>(s.name), "E", 1) == 0 ? operator_commands
                                                                               : cycle_commands)++;
        if (testing::Test::HasFailure())
            break;
    }
    // The schedules did mix both kinds of command.
    EXPECT_GT(operator_commands, SCHEDULES);
    EXPECT_GT(cycle_commands, SCHEDULES);
}

// A turn of the cycle that was due while the operator's command waited goes
// after it, with the operator's settings, not with those reported before.
TEST(ConfigSender, TurnQueuedBeforeAnEditCarriesTheEdit)
{
    BeaconRecord records[MAX_BEACONS] = {};
    uint32_t count = 2;
    for (uint32_t i = 0; i < count; ++i) {
        records[i].serial_number = 21 + i;
        records[i].report_kind = REPORT_KIND_INTERVAL;
        records[i].interval = 15;
        std::memcpy(records[i].name, "OLD", 3);
    }
    ConfigSender s;
    config_cycle_tick_queued(records, count, s, [] { return true; });  // both due
    const auto first = s.next(records, count);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->settings.serial_number, 21u);
    // The operator edits beacon 22 while 21's command is at the dongle.
    s.queue_operator(sender::Settings(22, "NEWNAME", 30, -10));
    EXPECT_TRUE(s.holds(22));
    s.done(records, count, true);
    const auto second = s.next(records, count);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->origin, ConfigSender::Origin::OPERATOR);
    s.done(records, count, true);
    EXPECT_FALSE(s.next(records, count)) << "the queued turn of 22 would only repeat the edit";
    EXPECT_EQ(records[1].config_countdown, CONFIG_COUNTDOWN_EDITED);
    // Its next turn sends the edit, although the beacon still reports OLD.
    records[1].config_countdown = 0;
    config_cycle_tick_queued(records, count, s, [] { return true; });
    const auto third = s.next(records, count);
    ASSERT_TRUE(third);
    EXPECT_TRUE(sender::Same(third->settings, sender::Settings(22, "NEWNAME", 30, -10)))
        << sender::Text(third->settings);
    s.done(records, count, true);
    // Once the beacon reports the edit, the cycle follows its reports again.
    std::memcpy(records[1].name, "NEWNAME", 7);
    records[1].interval = 30;
    records[1].tx_level = -10;
    s.note_reports(records, count);
    std::memcpy(records[1].name, "OTHER\0\0", 7);
    EXPECT_TRUE(sender::Same(s.cycle_settings(records[1]), BeaconSettings(records[1])));
}

// Taken back before it went out: the beacon's told settings are what they
// were, and nothing of the edit is sent.
TEST(ConfigSender, WithdrawnEditLeavesNoTrace)
{
    BeaconRecord records[MAX_BEACONS] = {};
    uint32_t count = 1;
    records[0].serial_number = 31;
    records[0].report_kind = REPORT_KIND_INTERVAL;
    records[0].interval = 20;
    ConfigSender s;
    config_cycle_tick_queued(records, count, s, [] { return true; });
    ASSERT_TRUE(s.next(records, count));  // the cycle's command is at the dongle
    s.queue_operator(sender::Settings(31, "EDIT", 40, 0));
    EXPECT_TRUE(s.operator_waiting());
    EXPECT_TRUE(s.withdraw_operator());
    EXPECT_FALSE(s.withdraw_operator()) << "nothing left to take back";
    s.done(records, count, true);
    EXPECT_FALSE(s.next(records, count));
    EXPECT_TRUE(sender::Same(s.cycle_settings(records[0]), BeaconSettings(records[0])));
}

// An unanswered turn waits for the beacon's next turn, the pause growing
// with each miss in a row; an answer ends the misses. The beacons missed are
// counted for the status bar.
TEST(ConfigSender, UnansweredTurnsPauseLongerEachTime)
{
    struct Case {
        uint32_t misses;
        int32_t pause;
    };
    const Case cases[] = {{1, 5}, {2, 10}, {3, 20}, {4, 40}, {5, 80}, {6, 120}, {7, 120}, {50, 120}};
    for (const Case& c : cases)
        EXPECT_EQ(ConfigSender::retry_countdown(c.misses), c.pause) << c.misses << " misses";

    BeaconRecord records[MAX_BEACONS] = {};
    uint32_t count = 2;
    for (uint32_t i = 0; i < count; ++i) {
        records[i].serial_number = 41 + i;
        records[i].report_kind = REPORT_KIND_INTERVAL;
    }
    ConfigSender s;
    std::vector<int32_t> pauses;
    for (int turn = 0; turn < 3; ++turn) {
        records[0].config_countdown = 0;
        records[1].config_countdown = 50;
        config_cycle_tick_queued(records, count, s, [] { return true; });
        ASSERT_TRUE(s.next(records, count));
        EXPECT_TRUE(s.holds(41));
        // Ticks while it waits pass it by.
        config_cycle_tick_queued(records, count, s, [] { return true; });
        EXPECT_EQ(records[0].config_countdown, 0);
        s.done(records, count, false);
        pauses.push_back(records[0].config_countdown);
    }
    EXPECT_EQ(pauses, (std::vector<int32_t>{5, 10, 20}));
    EXPECT_EQ(s.unreached_count(records, count), 1u);
    EXPECT_EQ(s.unreached_count(records, 1), 1u);
    EXPECT_EQ(s.unreached_count(records, 0), 0u) << "a beacon no longer listed is not counted";
    records[0].config_countdown = 0;
    config_cycle_tick_queued(records, count, s, [] { return true; });
    ASSERT_TRUE(s.next(records, count));
    s.done(records, count, true);
    EXPECT_EQ(records[0].config_countdown, CONFIG_COUNTDOWN_ACKED);
    EXPECT_EQ(s.unreached_count(records, count), 0u);
}

// Only beacons whose command went out and was not acknowledged count as not
// answering: a dropout that ends the turns still queued (never sent), or
// replugs between turns, leave no beacon counted that was never asked.
TEST(ConfigSender, OnlyBeaconsAskedCountAsNotAnswering)
{
    struct Case {
        const char* what;
        std::vector<CommandOutcome> outcomes;  // one per due beacon, in turn order
        size_t unreached;
        std::vector<int32_t> countdowns;       // each beacon's afterwards
    };
    using O = CommandOutcome;
    const int32_t miss = ConfigSender::retry_countdown(1);
    const Case cases[] = {
        {"dropout after the first went out", {O::UNANSWERED, O::NOT_SENT, O::NOT_SENT, O::NOT_SENT}, 1,
         {miss, CONFIG_COUNTDOWN_RETRY, CONFIG_COUNTDOWN_RETRY, CONFIG_COUNTDOWN_RETRY}},
        {"link down for all", {O::NOT_SENT, O::NOT_SENT, O::NOT_SENT, O::NOT_SENT}, 0,
         {CONFIG_COUNTDOWN_RETRY, CONFIG_COUNTDOWN_RETRY, CONFIG_COUNTDOWN_RETRY, CONFIG_COUNTDOWN_RETRY}},
        {"acknowledged, then the dropout", {O::ACKNOWLEDGED, O::ACKNOWLEDGED, O::NOT_SENT, O::UNANSWERED}, 1,
         {CONFIG_COUNTDOWN_ACKED, CONFIG_COUNTDOWN_ACKED, CONFIG_COUNTDOWN_RETRY, miss}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BeaconRecord records[MAX_BEACONS] = {};
        const uint32_t count = static_cast<uint32_t>(c.outcomes.size());
        for (uint32_t i = 0; i < count; ++i) {
            records[i].serial_number = 100 + i;
            records[i].report_kind = REPORT_KIND_INTERVAL;
        }
        ConfigSender s;
        config_cycle_tick_queued(records, count, s, [] { return true; });
        for (const CommandOutcome outcome : c.outcomes) {
            ASSERT_TRUE(s.next(records, count));
            s.done(records, count, outcome);
        }
        EXPECT_EQ(s.unreached_count(records, count), c.unreached);
        for (uint32_t i = 0; i < count; ++i)
            EXPECT_EQ(records[i].config_countdown, c.countdowns[i]) << "beacon " << i;
    }
}

// Fifty replugs, each cutting off the turns queued at that moment: no beacon
// was ever asked without an answer, so none is counted, however often the
// turns came round; one that then goes unanswered is.
TEST(ConfigSender, ReplugsLeaveNoBeaconCounted)
{
    BeaconRecord records[MAX_BEACONS] = {};
    const uint32_t count = MAX_BEACONS;
    for (uint32_t i = 0; i < count; ++i) {
        records[i].serial_number = 500 + i;
        records[i].report_kind = REPORT_KIND_INTERVAL;
    }
    ConfigSender s;
    for (int replug = 0; replug < 50; ++replug) {
        for (BeaconRecord& r : records)
            r.config_countdown = 0;
        config_cycle_tick_queued(records, count, s, [] { return true; });
        // Two answered, then the dongle goes: the rest never leave.
        for (uint32_t turn = 0; s.next(records, count); ++turn)
            s.done(records, count, turn < 2 ? CommandOutcome::ACKNOWLEDGED : CommandOutcome::NOT_SENT);
        ASSERT_EQ(s.unreached_count(records, count), 0u) << "replug " << replug;
    }
    records[7].config_countdown = 0;
    config_cycle_tick_queued(records, 8, s, [] { return true; });
    ASSERT_TRUE(s.next(records, count));
    s.done(records, count, CommandOutcome::UNANSWERED);
    EXPECT_EQ(s.unreached_count(records, count), 1u);
}

// A tick already due when its timer is set fires at once: the wait is never
// wrapped around into a time that does not come.
TEST(TickGrid, WaitForATickBeforeOnAndAfterNow)
{
    using namespace std::chrono;
    const steady_clock::time_point epoch{seconds(1000)};
    struct Case {
        const char* what;
        uint64_t tick;
        microseconds now_after_epoch;
        int wait_ms;
    };
    const Case cases[] = {
        {"next tick ahead", 6, milliseconds(5500), 500},
        {"part of a millisecond rounds up", 6, microseconds(5998100), 2},
        {"tick due this very moment", 6, milliseconds(6000), 1},
        {"overdue by 5 ms", 6, milliseconds(6005), 1},
        {"overdue by many ticks", 6, milliseconds(600000), 1},
        {"far ahead", 200, milliseconds(0), 200000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ms_until_grid_tick(epoch, CONFIG_TICK, c.tick, epoch + c.now_after_epoch), c.wait_ms) << c.what;
    EXPECT_EQ(ms_until_grid_tick(epoch, milliseconds(100), 3, epoch + microseconds(250500)), 50);  // 49.5
}
