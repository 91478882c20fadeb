// End-to-end harness: the real main window over the simulated dongle, in
// this process, under a (virtual) X display.
//
//   morv_bench_e2e rates [SECONDS [RATE ...]]
//       injects beacon reports (30 beacons, round robin) at each rate for
//       SECONDS and prints reports dropped by the dongle's kernel-like queue,
//       report-to-row latency (median, p99, max), GUI work per report and the
//       GUI thread's busy fraction.
//   morv_bench_e2e [--smaps FILE] idle [SECONDS [BEACONS]]
//       BEACONS (30 unless given) simulated beacons reporting every 4 s,
//       interval and battery beacons in turn: CPU and wakeups over SECONDS
//       per thread (the simulated dongle's worker apart from the program's),
//       the GUI thread's time per kind of event, and resident memory sampled
//       every 10 s, then broken down by kind of page.
//   morv_bench_e2e stall [SECONDS]
//       a dongle that never acknowledges configure commands, the box
//       "Keep on config mode." ticked, five interval beacons falling due:
//       the longest gap between two runs of a 10 ms timer on the GUI thread
//       (how long the event loop stalls), then how long the window takes to
//       close with commands pending.
//   morv_bench_e2e [--smaps FILE] window [SECONDS]
//       the main window with no dongle plugged in: the same figures.
//   morv_bench_e2e [--smaps FILE] empty [SECONDS [PART ...]]
//       a frame of the same toolkit and size (the floor): CPU, wakeups and
//       resident memory as for idle. PARTs add
//       what the main window has: menu, status, list (30 rows with colours
//       and bold fonts), icon, button, splitter, check (ticked; "unchecked"
//       leaves it clear), controls (button, splitter and check); all: every
//       one of them. "changes" (not part of "all") makes the list a virtual
//       one of 5 rows and changes one row's texts and colour as often as the
//       idle scene's 5 beacons change theirs (a report and two fading marks
//       per beacon every 4 s): the toolkit's own cost of drawing the row
//       changes the window has to show.
// --smaps FILE writes resident memory per mapped file at the end (KiB:
// Rss Pss Private Anonymous path), for diffing two runs.
// --select-first selects the list's first row once the beacons are listed
// (rates, idle); --signal-pane does that and opens View, Signal history, so
// the pane follows that beacon. A build without the item says so and runs
// with the row selected only.
//   morv_bench_e2e --short
//       rates 2 s at 100, 300, 1000 reports/s, then idle 5 s (the CTest run).
// A "before" figure comes from this harness built against an earlier commit
// of the program (bench/figures.sh).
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

#include <map>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/listctrl.h>
#include <wx/memconf.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/statusbr.h>
#include <wx/timer.h>

#include "gui/main_frame.h"
#include "core/table/beacon_columns.h"
#include "core/table/beacon_record.h"
#include "link/link.h"
#include "core/protocol/protocol.h"
#include "sim/sim.h"
#include "pelkar_frame_probe.h"
#include "proc_stats.h"
#include "transport/hid_transport.h"

#include "gui/app_icon.xpm"

namespace {

constexpr uint32_t FIRST_SERIAL = 70000;
constexpr uint32_t IDLE_PERIOD_MS = 4000;
constexpr int RSS_SAMPLE_S = 10;
constexpr int DRAIN_MS = 1500;
constexpr int POLL_MS = 100;
constexpr uint32_t STALL_BEACONS = 5;
constexpr int STALL_PROBE_MS = 10;
constexpr double STALL_LIMIT_MS = 50;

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
    return proc_status_number(name);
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

long current_tid()
{
    return static_cast<long>(syscall(SYS_gettid));
}

// One thread's scheduler figures: CPU time (ns) and the times it was put on
// a CPU, which for a thread that sleeps between steps is its wakeups.
// A wakeup is a voluntary context switch: the thread slept and something
// woke it. Preemptions (involuntary switches) come from whatever else the
// machine runs, not from the program, and are shown apart.
struct ThreadCpu {
    std::string name;
    uint64_t run_ns = 0;
    uint64_t wakeups = 0;
    uint64_t preemptions = 0;
};

std::string first_line(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::map<long, ThreadCpu> read_threads()
{
    std::map<long, ThreadCpu> threads;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return threads;
    while (const dirent* entry = readdir(dir)) {
        const long tid = std::atol(entry->d_name);
        if (tid <= 0)
            continue;
        const std::string base = "/proc/self/task/" + std::to_string(tid);
        ThreadCpu t;
        t.name = first_line(base + "/comm");
        std::ifstream sched(base + "/schedstat");
        sched >> t.run_ns;
        t.wakeups = static_cast<uint64_t>(proc_thread_status_number(tid, "voluntary_ctxt_switches", 0));
        t.preemptions = static_cast<uint64_t>(proc_thread_status_number(tid, "nonvoluntary_ctxt_switches", 0));
        threads[tid] = t;
    }
    closedir(dir);
    return threads;
}

// Per-thread CPU over a phase. The simulated dongle's worker stands in for
// hardware: "program" is the process without it.
void print_thread_cpu(const std::map<long, ThreadCpu>& before, const std::map<long, ThreadCpu>& after,
                      double process_s, double wall, long gui_tid)
{
    const sim::ThreadIds ids = sim::thread_ids();
    auto role = [&](long tid, const std::string& name) -> std::string {
        if (tid == gui_tid)
            return "gui";
        if (tid == ids.worker)
            return "SIM dongle";
        if (tid == ids.reader)
            return "link reader";
        if (tid == ids.writer)
            return "link writer";
        if (tid == ids.opener)
            return "link connection";
        return "other: " + name;
    };
    std::printf("  %-22s %7s %8s %8s %9s %10s\n", "thread", "tid", "cpu%", "wakes/s", "us/wake", "preempt/s");
    double threads_s = 0;
    double sim_s = 0;
    uint64_t program_wakeups = 0;
    for (const auto& [tid, end] : after) {
        const auto start = before.find(tid);
        const ThreadCpu zero;
        const ThreadCpu& begin = start == before.end() ? zero : start->second;
        const double cpu_s = static_cast<double>(end.run_ns - begin.run_ns) / 1e9;
        const uint64_t wakes = end.wakeups - begin.wakeups;
        const uint64_t preempted = end.preemptions - begin.preemptions;
        threads_s += cpu_s;
        if (tid == ids.worker)
            sim_s += cpu_s;
        else
            program_wakeups += wakes;
        std::printf("  %-22s %7ld %7.3f%% %8.1f %9.1f %10.1f\n", role(tid, end.name).c_str(), tid,
                    100.0 * cpu_s / wall, static_cast<double>(wakes) / wall,
                    wakes ? cpu_s * 1e6 / static_cast<double>(wakes) : 0.0, static_cast<double>(preempted) / wall);
    }
    std::printf("  process %.3f%% (threads now running %.3f%%), SIM dongle %.3f%%: program %.3f%% of one core, "
                "%.1f wakeups/s\n",
                100.0 * process_s / wall, 100.0 * threads_s / wall, 100.0 * sim_s / wall,
                100.0 * (process_s - sim_s) / wall, static_cast<double>(program_wakeups) / wall);
}

// GUI thread CPU per kind of event handled (outermost handler only).
struct HandlerCost {
    int64_t ns = 0;
    uint64_t calls = 0;
};
std::map<std::string, HandlerCost>* g_handler_costs = nullptr;

std::string event_kind(const wxEvent& event)
{
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_TIMER) {
        const long id = event.GetId();
        if (id == PelkarFrame::ID_TIMER_AGE)
            return "timer: ageing";
        if (id == PelkarFrame::ID_TIMER_CONFIG)
            return "timer: config";
        return "timer: other";
    }
    if (type == EVT_BEACON_REPORT)
        return "beacon report";
    if (dynamic_cast<const wxThreadEvent*>(&event))
        return "thread event (link status)";
    if (type == wxEVT_ASYNC_METHOD_CALL)
        return "call after (command result)";
    if (type == wxEVT_PAINT)
        return "paint";
    if (type == wxEVT_ERASE_BACKGROUND)
        return "erase background";
    if (type == wxEVT_IDLE)
        return "idle";
    if (type == wxEVT_UPDATE_UI)
        return "update ui";
    return "other (" + std::to_string(type) + ")";
}

void print_handler_costs(const std::map<std::string, HandlerCost>& costs, double gui_s, double wall)
{
    double handled_s = 0;
    std::printf("  GUI thread by event %-14s %8s %8s %9s\n", "", "cpu%", "calls/s", "us/call");
    for (const auto& [kind, cost] : costs) {
        const double s = static_cast<double>(cost.ns) / 1e9;
        handled_s += s;
        std::printf("    %-32s %7.3f%% %8.1f %9.1f\n", kind.c_str(), 100.0 * s / wall,
                    static_cast<double>(cost.calls) / wall, s * 1e6 / static_cast<double>(cost.calls));
    }
    std::printf("    %-32s %7.3f%%\n", "outside handlers (toolkit, X)", 100.0 * (gui_s - handled_s) / wall);
}

// Resident memory by kind of page, from /proc/self/smaps (KiB).
struct PageTotals {
    long rss = 0;
    long pss = 0;
    long private_kib = 0;  // Private_Clean + Private_Dirty
    long anon = 0;         // Anonymous: also the copied pages of file mappings
};

std::map<std::string, PageTotals> smaps_by_path()
{
    std::map<std::string, PageTotals> paths;
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    PageTotals* current = nullptr;
    while (std::getline(smaps, line)) {
        const size_t colon = line.find(':');
        const bool field = colon != std::string::npos && colon < line.find(' ');
        if (!field) {
            // "start-end perms offset dev inode   [path]"
            size_t at = 0;
            for (int column = 0; column < 5 && at != std::string::npos; ++column)
                at = line.find_first_not_of(' ', line.find(' ', at));
            current = &paths[at == std::string::npos ? std::string("[anon]") : line.substr(at)];
            continue;
        }
        if (!current)
            continue;
        const std::string name = line.substr(0, colon);
        const long kib = std::atol(line.c_str() + colon + 1);
        if (name == "Rss")
            current->rss += kib;
        else if (name == "Pss")
            current->pss += kib;
        else if (name == "Private_Clean" || name == "Private_Dirty")
            current->private_kib += kib;
        else if (name == "Anonymous")
            current->anon += kib;
    }
    return paths;
}

std::string g_smaps_file;

// Totals split into anonymous pages and pages of files; with --smaps, every
// path to a file.
void print_memory()
{
    const auto paths = smaps_by_path();
    PageTotals anon;
    PageTotals file;
    for (const auto& [path, t] : paths) {
        const bool is_file = path[0] == '/';
        // Anonymous pages of a file mapping (relocated data) count as anonymous.
        anon.rss += t.anon + (is_file ? 0 : t.rss - t.anon);
        file.rss += is_file ? t.rss - t.anon : 0;
        (is_file ? file : anon).pss += t.pss;
        (is_file ? file : anon).private_kib += t.private_kib;
    }
    print_rss_parts();
    std::printf("  smaps KiB: Rss %ld, Pss %ld, Private %ld | file-backed mappings Pss %ld Private %ld | "
                "others Pss %ld Private %ld | anonymous pages %ld, file pages %ld\n",
                anon.rss + file.rss, anon.pss + file.pss, anon.private_kib + file.private_kib, file.pss,
                file.private_kib, anon.pss, anon.private_kib, anon.rss, file.rss);
    if (g_smaps_file.empty())
        return;
    FILE* out = std::fopen(g_smaps_file.c_str(), "w");
    if (!out)
        return;
    for (const auto& [path, t] : paths)
        std::fprintf(out, "%ld %ld %ld %ld %s\n", t.rss, t.pss, t.private_kib, t.anon, path.c_str());
    std::fclose(out);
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
    bool short_run = false;
    int seconds = 10;
    std::vector<int> rates{100, 300, 1000};
    uint32_t idle_beacons = MAX_BEACONS;
    std::vector<std::string> parts;  // empty mode
    bool select_first = false;
    bool signal_pane = false;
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
    for (uint32_t i = 0; i < probe(g_frame).record_count(); ++i) {
        const BeaconRecord& rec = probe(g_frame).records()[i];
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
        if (g_handler_costs && handler_depth_ == 0) {
            // Two clock reads per event: well under 1 us each.
            const double start = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
            ++handler_depth_;
            wxApp::HandleEvent(handler, func, event);
            --handler_depth_;
            HandlerCost& cost = (*g_handler_costs)[event_kind(event)];
            cost.ns += static_cast<int64_t>((cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - start) * 1e9);
            ++cost.calls;
            return;
        }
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
    void RunEmpty();
    void MeasureIdle(const char* what, int seconds, int rows);
    void MeasureStall(const char* what, int seconds, PelkarFrame& frame);
    void PrepareView(PelkarFrame& frame);
    bool PumpFor(int ms);

    mutable int handler_depth_ = 0;
    long gui_tid_ = 0;

    Run run_;
};

// What --select-first and --signal-pane ask for, as a person would have it:
// the first row selected (the list tells the window as on a click), the
// pane opened by its menu command, found by its label.
void BenchApp::PrepareView(PelkarFrame& frame)
{
    const Options& o = run_.options;
    wxListCtrl* list = probe(&frame).list();
    if (o.select_first && list->GetItemCount() > 0) {
        list->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                           wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        wxListEvent selected(wxEVT_LIST_ITEM_SELECTED, list->GetId());
        selected.SetEventObject(list);
        selected.m_itemIndex = 0;
        list->GetEventHandler()->ProcessEvent(selected);
        std::printf("first row selected\n");
    }
    if (o.signal_pane) {
        const int item = frame.GetMenuBar()->FindMenuItem("View", "Signal history");
        if (item == wxNOT_FOUND) {
            std::printf("this build has no View, Signal history: the row is selected only\n");
        } else {
            wxCommandEvent open(wxEVT_MENU, item);
            frame.ProcessWindowEvent(open);
            std::printf("signal pane open\n");
        }
    }
    PumpFor(DRAIN_MS);
}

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
        if (a == "--smaps" && i + 1 < argc)
            g_smaps_file = argv[++i];
        else if (a == "--short")
            o.short_run = true;
        else if (a == "--select-first")
            o.select_first = true;
        else if (a == "--signal-pane")
            o.signal_pane = o.select_first = true;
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
    if (o.mode == "empty") {
        for (size_t i = 2; i < rest.size(); ++i)
            o.parts.push_back(rest[i]);
        return o;
    }
    if (o.mode == "idle") {
        if (rest.size() > 2)
            o.idle_beacons = static_cast<uint32_t>(std::clamp(std::atoi(rest[2].c_str()), 1, 30));
        return o;
    }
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
    // The window remembers its layout; a measuring run keeps it in memory,
    // away from the settings of the user who runs it.
    delete wxConfigBase::Set(new wxMemoryConfig());
    SetExitOnFrameDelete(false);
    CallAfter([this] { RunPhases(); });
    return true;
}

void BenchApp::RunPhases()
{
    Options& o = run_.options;
    gui_tid_ = current_tid();
    if (o.mode == "empty") {
        RunEmpty();
        return;
    }
    if (o.mode == "window") {
        // No dongle: the link keeps looking for one, the list stays empty.
        auto* frame = new PelkarFrame(nullptr, wxID_ANY);
        frame->Show();
        PumpFor(3000);
        MeasureIdle("window, no dongle", o.seconds, static_cast<int>(probe(frame).record_count()));
        frame->Destroy();
        PumpFor(100);
        ExitMainLoop();
        return;
    }

    run_.dongle = sim::plug();
    if (o.mode == "stall")
        run_.dongle->set_ack_policy(CMD_CONFIGURE_BEACON, sim::AckPolicy{true, 0, 1});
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
        while (probe(frame).record_count() < MAX_BEACONS && now_ns() < connect_deadline)
            PumpFor(POLL_MS);
        PumpFor(DRAIN_MS);
        PrepareView(*frame);
        std::printf("30 beacons listed, %d s per rate\n", o.seconds);
        std::printf("%8s %9s %9s %8s %9s %9s %9s %11s %9s\n", "rate/s", "sent", "applied", "dropped",
                    "lat.med", "lat.p99", "lat.max", "us/report", "gui.busy");
        for (int rate : o.rates) {
            run_.latencies_ms.clear();
            run_.handler_ns = 0;
            const uint64_t applied0 = probe(frame).reports_applied();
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
            const uint64_t applied = probe(frame).reports_applied() - applied0;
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

    if (o.mode == "idle" || o.mode == "short" || o.mode == "stall") {
        const int seconds = o.mode == "short" ? 3 : o.seconds;
        const uint32_t beacons = o.mode == "stall" ? STALL_BEACONS : o.idle_beacons;
        for (uint32_t b = 0; b < beacons; ++b) {
            sim::BeaconSpec settings;
            // The serials of the rates phase: those beacons are listed already.
            settings.serial = FIRST_SERIAL + b;
            settings.name = sim::beacon_name("IDLE" + std::to_string(b));
            settings.kind = b % 2 && o.mode != "stall" ? 3 : 4;
            settings.period_ms = IDLE_PERIOD_MS;
            settings.first_report_ms = b * IDLE_PERIOD_MS / beacons;
            run_.dongle->add_beacon(settings);
        }
        const int64_t deadline = now_ns() + 120'000'000'000LL;
        PumpFor(o.mode == "stall" ? POLL_MS : static_cast<int>(IDLE_PERIOD_MS) + 500);
        while (o.mode != "stall" && now_ns() < deadline) {
            uint32_t idle_rows = 0;
            for (uint32_t i = 0; i < probe(frame).record_count(); ++i)
                idle_rows += probe(frame).records()[i].serial_number >= FIRST_SERIAL;
            if (idle_rows == beacons)
                break;
            PumpFor(POLL_MS * 5);
        }
        if (o.mode == "idle")
            PrepareView(*frame);
        const std::string what = (o.mode == "stall" ? "stall: " : "idle: ") + std::to_string(beacons) +
                                 " beacons every 4 s";
        if (o.mode == "stall")
            MeasureStall(what.c_str(), seconds, *frame);
        else
            MeasureIdle(what.c_str(), seconds, static_cast<int>(probe(frame).record_count()));
    }

    g_run = nullptr;
    g_frame = nullptr;
    const int64_t closing = now_ns();
    frame->Destroy();
    PumpFor(100);
    if (o.mode == "stall")
        std::printf("  window closed %.0f ms after Destroy (100 ms of it pumping)\n",
                    static_cast<double>(now_ns() - closing) / 1e6);
    ExitMainLoop();
}

// The GUI thread's event loop under a stream of unanswered configure
// commands: a 10 ms timer notes when it runs; a gap far above 10 ms is time
// the loop could not run.
void BenchApp::MeasureStall(const char* what, int seconds, PelkarFrame& frame)
{
    std::vector<double> gaps_ms;
    int64_t last = now_ns();
    wxTimer probe;
    probe.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        const int64_t now = now_ns();
        gaps_ms.push_back(static_cast<double>(now - last) / 1e6);
        last = now;
    });
    run_.dongle->clear_received_frames();
    probe.Start(STALL_PROBE_MS, wxTIMER_CONTINUOUS);
    PumpFor(seconds * 1000);
    probe.Stop();
    gaps_ms.push_back(static_cast<double>(now_ns() - last) / 1e6);
    size_t sent = 0;
    for (const sim::ReceivedFrame& f : run_.dongle->received_frames())
        sent += !f.payload.empty() && f.payload[0] == CMD_CONFIGURE_BEACON;
    size_t over = 0;
    for (double g : gaps_ms)
        over += g > STALL_LIMIT_MS;
    std::printf("%s, %d rows, %d s: %zu configure frames sent unanswered; probe every %d ms: "
                "longest gap %.1f ms, p99 %.1f ms, %zu gaps over %.0f ms\n",
                what, static_cast<int>(PelkarFrameProbe(frame).record_count()), seconds, sent, STALL_PROBE_MS,
                percentile(gaps_ms, 1.0), percentile(gaps_ms, 0.99), over, STALL_LIMIT_MS);
    std::fflush(stdout);
}

// The main loop as the program runs it, for `seconds`: CPU per thread and
// per kind of GUI event, resident memory every RSS_SAMPLE_S and at the end.
void BenchApp::MeasureIdle(const char* what, int seconds, int rows)
{
    std::map<std::string, HandlerCost> costs;
    g_handler_costs = &costs;
    const auto threads0 = read_threads();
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
    const double process_s = process_cpu_seconds() - cpu0;
    const double gui_s = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - gui0;
    const auto threads1 = read_threads();
    g_handler_costs = nullptr;
    std::printf("%s, %d rows, %.0f s: process CPU %.2f%% of one core (GUI thread %.2f%%); "
                "VmRSS start %ld KiB, min %ld, max %ld\n",
                what, rows, wall, 100.0 * process_s / wall, 100.0 * gui_s / wall, rss_start, rss_min, rss_max);
    print_thread_cpu(threads0, threads1, process_s, wall, gui_tid_);
    print_handler_costs(costs, gui_s, wall);
    print_memory();
    std::fflush(stdout);
}


// The cheapest way the toolkit offers to show changing rows: a virtual list
// whose rows are repainted when they change, as the main window's list is.
class FloorList : public wxListCtrl {
public:
    static constexpr int ROWS = 5;

    FloorList(wxWindow* parent, long style)
        : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, style | wxLC_VIRTUAL)
    {
        for (int r = 0; r < ROWS; ++r)
            for (int c = 0; c < BEACON_COLUMN_COUNT; ++c)
                cells_[r][c] = "IDLE" + std::to_string(r * c);
        SetItemCount(ROWS);
    }

    // One row shows something new: another mark, colour and count.
    void ChangeNextRow()
    {
        static const wxColour colours[] = {*wxRED, *wxBLUE, *wxBLACK};
        static const char* const marks[] = {"+", "-", " "};
        const int row = static_cast<int>(changes_ % ROWS);
        const int step = static_cast<int>(changes_ / ROWS % 3);
        cells_[row][BEACON_COLUMN_COUNT - 1] = marks[step];
        cells_[row][BEACON_COLUMN_COUNT - 2] = std::to_string(changes_);
        attrs_[row].SetTextColour(colours[step]);
        RefreshItem(row);
        ++changes_;
    }

protected:
    wxString OnGetItemText(long item, long column) const override { return cells_[item][column]; }
    wxItemAttr* OnGetItemAttr(long item) const override { return &attrs_[item]; }

private:
    std::string cells_[ROWS][BEACON_COLUMN_COUNT];
    mutable wxItemAttr attrs_[ROWS];
    uint64_t changes_ = 0;
};

// A frame of the same toolkit and size, with the parts of the main window
// named on the command line.
void BenchApp::RunEmpty()
{
    const Options& o = run_.options;
    auto has = [&o](const char* part) {
        return std::find(o.parts.begin(), o.parts.end(), part) != o.parts.end() ||
               std::find(o.parts.begin(), o.parts.end(), "all") != o.parts.end();
    };
    std::string label;
    for (const std::string& part : o.parts)
        label += " " + part;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "empty");
    FloorList* changing_list = nullptr;
    if (has("icon")) {
        wxIcon icon;
        icon.CopyFromBitmap(wxBitmap(app_icon_xpm));
        frame->SetIcon(icon);
    }
    if (has("menu")) {
        auto* bar = new wxMenuBar();
        auto* file = new wxMenu();
        file->Append(wxID_HIGHEST + 1, "Quit\tAlt-F4", "Quit the application");
        bar->Append(file, "&File");
        auto* help = new wxMenu();
        help->Append(wxID_HIGHEST + 2, "About\tF1", "Show info about this application");
        bar->Append(help, "Help");
        frame->SetMenuBar(bar);
    }
    if (has("status")) {
        auto* status = new wxStatusBar(frame, wxID_ANY, 0);
        frame->SetStatusBar(status);
        status->SetStatusText("Not connected");
    }
    const bool button = has("controls") || has("button");
    const bool splitter = has("controls") || has("splitter");
    const bool check = has("controls") || has("check");
    if (has("list") || button || splitter || check) {
        auto* panel = new wxPanel(frame);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        if (std::find(o.parts.begin(), o.parts.end(), "changes") != o.parts.end()) {
            changing_list = new FloorList(panel, wxLC_REPORT | wxLC_VRULES | wxFULL_REPAINT_ON_RESIZE);
            for (int c = 0; c < BEACON_COLUMN_COUNT; ++c)
                changing_list->InsertColumn(c, BEACON_COLUMN_HEADERS[c]);
            changing_list->SetFont(wxFont(wxFontInfo(PelkarFrame::ROW_FONT_POINTS)));
            sizer->Add(changing_list, 1, wxALL | wxEXPAND, 5);
        } else if (has("list")) {
            auto* list = new wxListCtrl(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                        wxLC_REPORT | wxLC_VRULES | wxFULL_REPAINT_ON_RESIZE);
            for (int c = 0; c < BEACON_COLUMN_COUNT; ++c)
                list->InsertColumn(c, BEACON_COLUMN_HEADERS[c]);
            wxFont font(wxFontInfo(PelkarFrame::ROW_FONT_POINTS));
            for (int r = 0; r < static_cast<int>(MAX_BEACONS); ++r) {
                list->InsertItem(r, std::to_string(r + 1));
                for (int c = 1; c < BEACON_COLUMN_COUNT; ++c)
                    list->SetItem(r, c, "IDLE" + std::to_string(r * c));
                font.SetWeight(r % 2 ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL);
                list->SetItemFont(r, font);
                list->SetItemTextColour(r, r % 3 ? *wxBLACK : *wxRED);
            }
            for (int c = 0; c < BEACON_COLUMN_COUNT; ++c)
                list->SetColumnWidth(c, wxLIST_AUTOSIZE_USEHEADER);
            sizer->Add(list, 1, wxALL | wxEXPAND, 5);
        }
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        if (button)
            row->Add(new wxButton(panel, wxID_ANY, "Quit"), 1, wxALL, 5);
        if (splitter)
            row->Add(new wxSplitterWindow(panel, wxID_ANY), 1, wxALL, 5);
        if (check) {
            auto* box = new wxCheckBox(panel, wxID_ANY, "Keep on config mode.");
            // Ticked, as in the main window, unless "unchecked" is named
            // ("all" does not name it).
            const bool unchecked =
                std::find(o.parts.begin(), o.parts.end(), "unchecked") != o.parts.end();
            box->SetValue(!unchecked);
            row->Add(box, 1, wxALL, 5);
        }
        sizer->Add(row, 0, wxALL | wxALIGN_RIGHT, 5);
        panel->SetSizer(sizer);
    }
    frame->SetClientSize(PelkarFrame::CLIENT_WIDTH, PelkarFrame::CLIENT_HEIGHT);
    frame->Show();
    // Each of the idle scene's beacons changes its row three times a report.
    constexpr int ROW_CHANGES_PER_REPORT = 3;
    wxTimer changes;
    if (changing_list) {
        changes.Bind(wxEVT_TIMER, [changing_list](wxTimerEvent&) { changing_list->ChangeNextRow(); });
        changes.Start(static_cast<int>(IDLE_PERIOD_MS) / (FloorList::ROWS * ROW_CHANGES_PER_REPORT));
    }
    PumpFor(3000);
    MeasureIdle(("empty frame" + label).c_str(), o.seconds, 0);
    changes.Stop();
    frame->Destroy();
    PumpFor(100);
    ExitMainLoop();
}

}  // namespace

wxIMPLEMENT_APP(BenchApp);
