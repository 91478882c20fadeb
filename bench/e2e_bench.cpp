// End-to-end harness: the real main window over the simulated dongle, in
// this process, under a (virtual) X display.
//
//   morv_bench_e2e [--literal] rates [SECONDS [RATE ...]]
//       injects beacon reports (30 beacons, round robin) at each rate for
//       SECONDS and prints reports dropped by the dongle's kernel-like queue,
//       report-to-row latency (median, p99, max), GUI work per report and the
//       GUI thread's busy fraction.
//   morv_bench_e2e [--literal] idle [SECONDS]
//       30 simulated beacons reporting every 4 s: process and GUI-thread CPU
//       over SECONDS, and resident memory sampled every 10 s.
//   morv_bench_e2e empty [SECONDS]
//       an empty frame of the same toolkit and size: resident memory.
//   morv_bench_e2e --short
//       rates 2 s at 100, 300, 1000 reports/s, then idle 5 s (the CTest run).
// --literal selects the path before batching: the reader takes one report
// per 10 ms step, one event per report, every row rewritten in full.
//
// Latency: each injected report carries a per-beacon sequence number in its
// interval field; after each report event the harness reads which sequence
// numbers the records (and so the rows) now show.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include "gui/main_frame.h"
#include "link/beacon.h"
#include "link/link.h"
#include "link/protocol.h"
#include "sim/sim.h"
#include "transport/hid_transport.h"

namespace {

constexpr uint32_t FIRST_SERIAL = 70000;
constexpr uint32_t IDLE_PERIOD_MS = 4000;
constexpr int RSS_SAMPLE_S = 10;
constexpr int DRAIN_MS = 1500;
constexpr int POLL_MS = 100;

int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double cpu_seconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double process_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A "Name:  N kB" line of /proc/self/status; -1 when missing.
long status_kib(const char* name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(name);
    while (std::getline(status, line))
        if (line.compare(0, length, name) == 0 && line.size() > length && line[length] == ':')
            return std::atol(line.c_str() + length + 1);
    return -1;
}

long rss_kib()
{
    return status_kib("VmRSS");
}

void print_rss_parts()
{
    std::printf("  VmRSS %ld KiB = RssAnon %ld + RssFile %ld + RssShmem %ld\n", status_kib("VmRSS"),
                status_kib("RssAnon"), status_kib("RssFile"), status_kib("RssShmem"));
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[at];
}

struct Options {
    std::string mode = "rates";
    bool literal = false;
    bool short_run = false;
    int seconds = 10;
    std::vector<int> rates{100, 300, 1000};
};

// State shared by the GUI thread and the injecting thread. The send times are
// written by the injector before the report goes out and read by the GUI
// thread after it arrived, so each is an atomic of its own.
struct Run {
    Options options;
    std::shared_ptr<sim::Dongle> dongle;
    size_t per_beacon = 0;
    std::unique_ptr<std::atomic<int64_t>[]> sent_ns;  // [beacon * per_beacon + seq]
    uint16_t next_seq[MAX_BEACONS] = {};              // injector only
    uint16_t seen_seq[MAX_BEACONS] = {};              // GUI thread only

    // GUI thread, per phase.
    std::vector<double> latencies_ms;
    int64_t handler_ns = 0;
    uint64_t handled_events = 0;
};

Run* g_run = nullptr;
PelkarFrame* g_frame = nullptr;

void inject(Run& run, uint32_t beacon)
{
    const uint16_t seq = ++run.next_seq[beacon];
    std::vector<uint8_t> payload(1 + BEACON_REPORT_SIZE, 0);
    payload[0] = FRAME_BEACON_REPORT;
    uint8_t* r = payload.data() + 1;
    const uint32_t serial = FIRST_SERIAL + beacon;
    r[1] = REPORT_KIND_INTERVAL;
    for (int k = 0; k < 4; ++k)
        r[2 + k] = static_cast<uint8_t>(serial >> (8 * k));
    r[7] = static_cast<uint8_t>(seq & 0xFF);
    r[8] = static_cast<uint8_t>(seq >> 8);
    const std::string name = "BCN" + std::to_string(beacon);
    std::memcpy(r + 9, name.data(), name.size());
    r[18] = static_cast<uint8_t>(-40 - static_cast<int>(beacon));
    if (seq < run.per_beacon)
        run.sent_ns[beacon * run.per_beacon + seq].store(now_ns());
    run.dongle->inject_frame(payload);
}

// After each report event: which sequence numbers the rows show now.
void note_rows_written()
{
    Run& run = *g_run;
    const int64_t now = now_ns();
    for (uint32_t i = 0; i < g_frame->record_count; ++i) {
        const BeaconRecord& rec = g_frame->records[i];
        if (rec.serial_number < FIRST_SERIAL || rec.serial_number >= FIRST_SERIAL + MAX_BEACONS)
            continue;
        const uint32_t b = rec.serial_number - FIRST_SERIAL;
        const uint16_t shown = static_cast<uint16_t>(rec.interval);
        for (uint32_t s = run.seen_seq[b] + 1u; s <= shown && s < run.per_beacon; ++s) {
            const int64_t sent = run.sent_ns[b * run.per_beacon + s].load();
            if (sent > 0)
                run.latencies_ms.push_back(static_cast<double>(now - sent) / 1e6);
        }
        run.seen_seq[b] = std::max(run.seen_seq[b], shown);
    }
}

class BenchApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override { return 0; }
    void HandleEvent(wxEvtHandler* handler, wxEventFunction func, wxEvent& event) const override
    {
        if (g_run && event.GetEventType() == EVT_BEACON_REPORT) {
            // Thread CPU time: other processes on the machine do not count.
            const double start = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
            wxApp::HandleEvent(handler, func, event);
            g_run->handler_ns += static_cast<int64_t>((cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - start) * 1e9);
            ++g_run->handled_events;
            note_rows_written();
            return;
        }
        wxApp::HandleEvent(handler, func, event);
    }

private:
    void RunPhases();
    bool PumpFor(int ms);

    Run run_;
};

// Runs the toolkit's own event loop for `ms` milliseconds, as the program's
// main loop runs (the phases are driven from one handler; see RunPhases).
bool BenchApp::PumpFor(int ms)
{
    wxEventLoop nested;
    wxTimer stop;
    stop.Bind(wxEVT_TIMER, [&nested](wxTimerEvent&) { nested.Exit(); });
    stop.StartOnce(ms);
    nested.Run();
    return true;
}

Options parse(int argc, char** argv)
{
    Options o;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--literal")
            o.literal = true;
        else if (a == "--short")
            o.short_run = true;
        else
            rest.push_back(a);
    }
    if (o.short_run) {
        o.mode = "short";
        o.seconds = 2;
        return o;
    }
    if (!rest.empty())
        o.mode = rest[0];
    if (rest.size() > 1)
        o.seconds = std::atoi(rest[1].c_str());
    if (rest.size() > 2) {
        o.rates.clear();
        for (size_t i = 2; i < rest.size(); ++i)
            o.rates.push_back(std::atoi(rest[i].c_str()));
    }
    return o;
}

bool BenchApp::OnInit()
{
    run_.options = parse(argc, argv);
    SetExitOnFrameDelete(false);
    CallAfter([this] { RunPhases(); });
    return true;
}

void BenchApp::RunPhases()
{
    Options& o = run_.options;
    const char* path = o.literal ? "literal" : "batched";
    if (o.mode == "empty") {
        auto* empty_frame_ = new wxFrame(nullptr, wxID_ANY, "empty");
        empty_frame_->SetClientSize(PelkarFrame::CLIENT_WIDTH, PelkarFrame::CLIENT_HEIGHT);
        empty_frame_->Show();
        PumpFor(o.seconds * 1000);
        std::printf("empty frame: VmRSS %ld KiB\n", rss_kib());
        print_rss_parts();
        std::fflush(stdout);
        empty_frame_->Destroy();
        PumpFor(100);
        ExitMainLoop();
        return;
    }

    hid_read_one_per_step.store(o.literal);
    run_.dongle = sim::plug();
    // Send times are kept only for the reports the rates phase sends.
    size_t total = 0;
    if (o.mode != "idle")
        for (int rate : o.rates)
            total += static_cast<size_t>(rate) * static_cast<size_t>(o.seconds);
    run_.per_beacon = total / MAX_BEACONS + 4;
    run_.sent_ns.reset(new std::atomic<int64_t>[MAX_BEACONS * run_.per_beacon]);
    for (size_t i = 0; i < MAX_BEACONS * run_.per_beacon; ++i)
        run_.sent_ns[i].store(0);
    g_run = &run_;

    auto* frame = new PelkarFrame(nullptr, wxID_ANY);
    frame->literal_report_path.store(o.literal);
    g_frame = frame;
    frame->Show();
    const int64_t connect_deadline = now_ns() + 20'000'000'000LL;
    while (link_get_status() != LINK_STATUS_CONNECTED && now_ns() < connect_deadline)
        PumpFor(POLL_MS);
    if (link_get_status() != LINK_STATUS_CONNECTED) {
        std::printf("error: the simulated dongle did not connect\n");
        frame->Destroy();
        ExitMainLoop();
        return;
    }

    if (o.mode == "rates" || o.mode == "short") {
        // The figures are for a full list: every beacon listed first.
        for (uint32_t b = 0; b < MAX_BEACONS; ++b)
            inject(run_, b);
        while (frame->record_count < MAX_BEACONS && now_ns() < connect_deadline)
            PumpFor(POLL_MS);
        PumpFor(DRAIN_MS);
        std::printf("path %s, 30 beacons listed, %d s per rate\n", path, o.seconds);
        std::printf("%8s %9s %9s %8s %9s %9s %9s %11s %9s\n", "rate/s", "sent", "applied", "dropped",
                    "lat.med", "lat.p99", "lat.max", "us/report", "gui.busy");
        for (int rate : o.rates) {
            run_.latencies_ms.clear();
            run_.handler_ns = 0;
            const uint64_t applied0 = frame->reports_applied;
            const uint64_t dropped0 = run_.dongle->dropped_reports();
            const size_t count = static_cast<size_t>(rate) * static_cast<size_t>(o.seconds);
            std::atomic<bool> injecting{true};
            std::thread injector([&] {
                const int64_t t0 = now_ns();
                size_t k = 0;
                while (k < count) {
                    const auto due = static_cast<size_t>((now_ns() - t0) * rate / 1'000'000'000LL);
                    while (k < count && k < due)
                        inject(run_, static_cast<uint32_t>(k++ % MAX_BEACONS));
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
                injecting.store(false);
            });
            const double gui0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
            const int64_t wall0 = now_ns();
            while (injecting.load())
                PumpFor(POLL_MS);
            PumpFor(DRAIN_MS);
            injector.join();
            const double wall = static_cast<double>(now_ns() - wall0) / 1e9;
            const double gui = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - gui0;
            const uint64_t applied = frame->reports_applied - applied0;
            std::printf("%8d %9zu %9llu %8llu %8.2fms %8.2fms %8.2fms %11.1f %8.1f%%\n", rate, count,
                        static_cast<unsigned long long>(applied),
                        static_cast<unsigned long long>(run_.dongle->dropped_reports() - dropped0),
                        percentile(run_.latencies_ms, 0.5), percentile(run_.latencies_ms, 0.99),
                        percentile(run_.latencies_ms, 1.0),
                        applied ? static_cast<double>(run_.handler_ns) / 1e3 / static_cast<double>(applied) : 0.0,
                        100.0 * gui / wall);
            std::fflush(stdout);
        }
    }

    if (o.mode == "idle" || o.mode == "short") {
        const int seconds = o.mode == "short" ? 3 : o.seconds;
        for (uint32_t b = 0; b < MAX_BEACONS; ++b) {
            sim::BeaconSpec settings;
            // The serials of the rates phase: those beacons are listed already.
            settings.serial = FIRST_SERIAL + b;
            settings.name = sim::beacon_name("IDLE" + std::to_string(b));
            settings.kind = b % 2 ? 3 : 4;
            settings.period_ms = IDLE_PERIOD_MS;
            settings.first_report_ms = b * IDLE_PERIOD_MS / MAX_BEACONS;
            run_.dongle->add_beacon(settings);
        }
        const int64_t deadline = now_ns() + 120'000'000'000LL;
        PumpFor(static_cast<int>(IDLE_PERIOD_MS) + 500);
        while (now_ns() < deadline) {
            uint32_t idle_rows = 0;
            for (uint32_t i = 0; i < frame->record_count; ++i)
                idle_rows += frame->records[i].serial_number >= FIRST_SERIAL;
            if (idle_rows == MAX_BEACONS)
                break;
            PumpFor(POLL_MS * 5);
        }
        // Idle measurement: the main loop as the program runs it.
        const double cpu0 = process_cpu_seconds();
        const double gui0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
        const int64_t wall0 = now_ns();
        long rss_min = rss_kib();
        long rss_max = rss_min;
        const long rss_start = rss_min;
        for (int s = 0; s < seconds; s += RSS_SAMPLE_S) {
            PumpFor(std::min(RSS_SAMPLE_S, seconds - s) * 1000);
            const long rss = rss_kib();
            rss_min = std::min(rss_min, rss);
            rss_max = std::max(rss_max, rss);
        }
        const double wall = static_cast<double>(now_ns() - wall0) / 1e9;
        std::printf("idle, path %s: 30 beacons every 4 s, %d rows, %.0f s: process CPU %.2f%% of one core "
                    "(GUI thread %.2f%%); VmRSS start %ld KiB, min %ld, max %ld\n",
                    path, static_cast<int>(frame->record_count), wall,
                    100.0 * (process_cpu_seconds() - cpu0) / wall,
                    100.0 * (cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - gui0) / wall, rss_start, rss_min, rss_max);
        print_rss_parts();
        std::fflush(stdout);
    }

    g_run = nullptr;
    g_frame = nullptr;
    frame->Destroy();
    PumpFor(100);
    ExitMainLoop();
}

}  // namespace

wxIMPLEMENT_APP(BenchApp);
