// Micro-benchmarks of the work each beacon report costs before it reaches
// the screen: the frame receiver, one report applied to a full table (decode,
// update, sort, row texts) and one ageing tick; and what one wakeup of a
// polling thread costs on this machine, which sets the floor of idle CPU.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/table/beacon_sort.h"
#include "core/table/beacon_table.h"
#include "core/table/row_text.h"
#include "core/table/beacon_record.h"
#include "link/link.h"
#include "link/link_state.h"
#include "core/protocol/protocol.h"
#include "platform/platform.h"

namespace {

using Report = std::vector<uint8_t>;

Report interval_report(uint32_t serial, int8_t rssi)
{
    Report r(BEACON_REPORT_SIZE, 0);
    r[1] = REPORT_KIND_INTERVAL;
    for (int k = 0; k < 4; ++k)
        r[2 + k] = static_cast<uint8_t>(serial >> (8 * k));
    r[7] = 10;
    const std::string name = "BEAC" + std::to_string(serial % 10000);
    for (size_t k = 0; k < name.size() && k < BEACON_NAME_BYTES; ++k)
        r[9 + k] = static_cast<uint8_t>(name[k]);
    r[18] = static_cast<uint8_t>(rssi);
    return r;
}

// Counts the reports the receiver hands on.
class CountingSink final : public BeaconReportSink {
public:
    void PostBeaconReport(const uint8_t*) override { ++reports; }
    uint64_t reports = 0;
};

// A stream of beacon-report frames, as the dongle sends them.
std::vector<uint8_t> report_stream(size_t frames)
{
    std::vector<uint8_t> stream;
    for (size_t f = 0; f < frames; ++f) {
        Report payload = interval_report(1000 + static_cast<uint32_t>(f % MAX_BEACONS), -50);
        payload.insert(payload.begin(), FRAME_BEACON_REPORT);
        uint32_t sum = 0;
        stream.push_back(LINK_FRAME_START);
        stream.push_back(static_cast<uint8_t>(payload.size()));
        for (uint8_t b : payload) {
            stream.push_back(b);
            sum += b;
        }
        sum &= LINK_CHECKSUM_MASK;
        stream.push_back(static_cast<uint8_t>(sum >> 8));
        stream.push_back(static_cast<uint8_t>(sum));
    }
    return stream;
}

void BM_Receiver(benchmark::State& state)
{
    const std::vector<uint8_t> stream = report_stream(1000);
    CountingSink sink;
    link_set_report_sink(&sink);
    link_receiver_reset();
    for (auto _ : state)
        for (uint8_t b : stream)
            link_receive_byte(b);
    link_set_report_sink(nullptr);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    state.counters["reports"] = benchmark::Counter(static_cast<double>(sink.reports), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Receiver);

struct FullTable {
    BeaconRecord records[MAX_BEACONS] = {};
    uint32_t count = 0;
    std::vector<Report> reports;

    FullTable()
    {
        reset_sort_state();
        sort_column = COLUMN_RSSI;  // a key the reports keep changing
        for (uint32_t i = 0; i < MAX_BEACONS; ++i)
            apply_beacon_report(records, count, interval_report(1000 + i, -50).data());
        for (int n = 0; n < 1000; ++n)
            reports.push_back(interval_report(1000 + n % MAX_BEACONS, static_cast<int8_t>(-40 - (n * 7) % 50)));
    }
};

// What the GUI thread does per report in memory; the row texts of every row
// are what a full rewrite formats, the list control's writes excluded.
void BM_ReportOnFullTable(benchmark::State& state)
{
    FullTable table;
    size_t n = 0;
    for (auto _ : state) {
        apply_beacon_report(table.records, table.count, table.reports[n++ % table.reports.size()].data());
        sort_beacons(table.records, table.count);
        for (uint32_t i = 0; i < table.count; ++i)
            benchmark::DoNotOptimize(beacon_row_cells(table.records[i]));
    }
    reset_sort_state();
}
BENCHMARK(BM_ReportOnFullTable);

// Apply and sort only: the part the batched window does per report.
void BM_ReportApplyAndSort(benchmark::State& state)
{
    FullTable table;
    size_t n = 0;
    for (auto _ : state) {
        apply_beacon_report(table.records, table.count, table.reports[n++ % table.reports.size()].data());
        sort_beacons(table.records, table.count);
    }
    reset_sort_state();
}
BENCHMARK(BM_ReportApplyAndSort);

class NoRows final : public BeaconRows {
public:
    void update_row(const BeaconRecord&, int) override { ++writes; }
    void delete_row(int) override {}
    void refresh_rows() override {}
    uint64_t writes = 0;
};

// One tick over a full table in which nothing is removed.
void BM_AgeingTick(benchmark::State& state)
{
    FullTable table;
    NoRows rows;
    for (auto _ : state) {
        state.PauseTiming();
        for (uint32_t i = 0; i < table.count; ++i)
            table.records[i].age = (i * 3) % AGE_STALE_TICKS;
        state.ResumeTiming();
        age_beacons(table.records, table.count, rows);
    }
    reset_sort_state();
}
BENCHMARK(BM_AgeingTick);

// CPU time of one sleep of the reader's poll length and the wakeup after it:
// what each of a polling thread's wakeups costs before it does any work.
void BM_SleepWakeup(benchmark::State& state)
{
    for (auto _ : state)
        platform::sleep_ms(static_cast<uint32_t>(state.range(0)));
}
BENCHMARK(BM_SleepWakeup)->Arg(10)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
