// The soak: the main window over the simulated dongle for a set time, with
// reports at a high rate, the dongle pulled and replugged at random, edits
// through the edit dialog and the configuration cycle running. It prints
// resident memory and thread count over time and checks, at the end, that
// every configure command the program saw acknowledged reached the dongle.
//
// Usage: soak_driver [seconds]   (needs a display; scripts/soak.sh gives it one)
// Exit status 0 when memory after warm-up grew less than the limit, the
// thread count was back at its resting value after every reconnect, and no
// acknowledged command was lost.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/weakref.h>

#include "gui/edit_dialog.h"
#include "gui/main_frame.h"
#include "core/table/beacon_record.h"
#include "link/link.h"
#include "sim/sim.h"
#include "pelkar_frame_probe.h"
#include "proc_stats.h"

namespace {

constexpr int DEFAULT_SECONDS = 600;
constexpr long MEMORY_GROWTH_LIMIT_KB = 1024;
// AddressSanitizer holds freed memory in quarantine, so resident memory
// says nothing about leaks there (its leak check does): shown, not judged.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool MEMORY_JUDGED = false;
#else
constexpr bool MEMORY_JUDGED = true;
#endif
constexpr int SAMPLE_EVERY_MS = 5000;
constexpr int INTERVAL_BEACONS = 24;
constexpr int BATTERY_BEACONS = 4;
constexpr uint32_t FIRST_SERIAL = 100;
constexpr int CONNECT_TIMEOUT_MS = 20000;
constexpr int THREADS_SETTLE_MS = 5000;
constexpr int CLOSE_TIMEOUT_MS = 20000;

double now_ms()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void pump_once()
{
    wxYield();
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

template <typename Pred>
bool pump_until(Pred done, int timeout_ms)
{
    const double deadline = now_ms() + timeout_ms;
    while (!done()) {
        if (now_ms() > deadline)
            return false;
        pump_once();
    }
    return true;
}

// Every configure command the program sent, and what it made of the answer.
struct SentCommand {
    std::vector<uint8_t> payload;
    bool acknowledged;
};
std::mutex sent_mutex;
std::vector<SentCommand> sent_commands;

}  // namespace

constexpr int COMMAND_RESULT_TIMEOUT_MS = 9000;  // three unanswered attempts of 2 s, with room

// The linker routes the link's own calls of link_send_command (the bring-up
// and the queued commands of the edit dialog and the configuration cycle)
// through here (--wrap); configure commands are written down.
extern "C" int __real__Z17link_send_commandPKhm(const uint8_t* payload, size_t length);
extern "C" int __wrap__Z17link_send_commandPKhm(const uint8_t* payload, size_t length)
{
    const int result = __real__Z17link_send_commandPKhm(payload, length);
    if (length == CONFIG_PAYLOAD_SIZE && payload[0] == CMD_CONFIGURE_BEACON) {
        std::lock_guard<std::mutex> lock(sent_mutex);
        sent_commands.push_back({std::vector<uint8_t>(payload, payload + length), result == 0});
    }
    return result;
}

namespace {

// Answers the edit dialog as an operator would (a new name, then OK) and the
// failure message with OK.
class OperatorHook : public wxModalDialogHook {
public:
    std::string next_name;
    int edits = 0;

protected:
    int Enter(wxDialog* dialog) override
    {
        if (auto* edit = dynamic_cast<EditBeaconDialog2*>(dialog)) {
            ++edits;
            edit->name_text->SetValue(next_name);
            wxCommandEvent click(wxEVT_BUTTON, edit->ok_button->GetId());
            click.SetEventObject(edit->ok_button);
            edit->ok_button->GetEventHandler()->ProcessEvent(click);
            // OK's command goes to the link; the dialog ends with its result.
            pump_until([edit] { return edit->GetReturnCode() == wxID_OK; }, COMMAND_RESULT_TIMEOUT_MS);
            return edit->GetReturnCode();
        }
        return dynamic_cast<wxMessageDialog*>(dialog) ? wxID_OK : wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

class SoakApp : public wxApp {
public:
    bool OnInit() override
    {
        SetExitOnFrameDelete(false);
        return true;
    }
};

int run_soak(int seconds)
{
    std::mt19937 random(20261216);
    sim::reset();
    auto dongle = sim::plug(L"SOAK-0001");
    for (int i = 0; i < INTERVAL_BEACONS + BATTERY_BEACONS; ++i) {
        sim::BeaconSpec b;
        b.serial = FIRST_SERIAL + static_cast<uint32_t>(i);
        b.name = sim::beacon_name("SOAK" + std::to_string(i));
        b.kind = i < INTERVAL_BEACONS ? REPORT_KIND_INTERVAL : REPORT_KIND_BATTERY;
        b.interval_s = 10;
        b.rssi = static_cast<int8_t>(-40 - i);
        b.rssi_noise = 5;
        b.period_ms = 20 + static_cast<uint32_t>(i % 5) * 10;  // about 900 reports a second in all
        dongle->add_beacon(b);
    }

    OperatorHook hook;
    hook.Register();
    wxWeakRef<PelkarFrame> frame = new PelkarFrame(nullptr, wxID_ANY);
    frame->Show();
    if (!pump_until([&] { return link_get_status() == LINK_STATUS_CONNECTED && probe(frame).record_count() > 0; },
                    CONNECT_TIMEOUT_MS)) {
        std::printf("FAIL: never connected\n");
        return 1;
    }

    const double start = now_ms();
    const double end = start + seconds * 1000.0;
    const double warm_up_end = start + std::min(60000.0, seconds * 1000.0 / 4);
    std::uniform_int_distribution<int> unplug_gap(10000, 25000), unplug_for(500, 3000), edit_gap(3000, 9000);
    double next_unplug = start + unplug_gap(random);
    double next_edit = start + edit_gap(random);
    double next_sample = start;
    long resting_threads = -1, baseline_kb = -1, last_kb = -1, max_kb = 0;
    int reconnects = 0, thread_mismatches = 0, failed_reconnects = 0;

    while (now_ms() < end) {
        pump_once();
        const double t = now_ms();
        if (resting_threads < 0 && t >= warm_up_end) {
            resting_threads = proc_status_number("Threads");
            baseline_kb = proc_status_number("VmRSS");
        }
        if (t >= next_unplug) {
            const long threads_before = proc_status_number("Threads");
            dongle->unplug();
            pump_until([] { return false; }, unplug_for(random));
            dongle->replug();
            ++reconnects;
            if (!pump_until([] { return link_get_status() == LINK_STATUS_CONNECTED; }, CONNECT_TIMEOUT_MS)) {
                ++failed_reconnects;
                std::printf("reconnect %d: not connected again\n", reconnects);
            } else if (!pump_until([&] { return proc_status_number("Threads") <= threads_before; }, THREADS_SETTLE_MS)) {
                // A reconnect replaces the reader and writer; one more means one left behind.
                ++thread_mismatches;
                std::printf("reconnect %d: %ld threads, %ld before the unplug\n", reconnects, proc_status_number("Threads"),
                            threads_before);
            }
            next_unplug = now_ms() + unplug_gap(random);
        }
        if (t >= next_edit && probe(frame).record_count() > 0) {
            std::uniform_int_distribution<uint32_t> row(0, probe(frame).record_count() - 1);
            hook.next_name = "EDIT" + std::to_string(hook.edits);
            probe(frame).edit_beacon_at_row(static_cast<int32_t>(row(random)));  // a battery row opens nothing
            next_edit = now_ms() + edit_gap(random);
        }
        if (t >= next_sample) {
            last_kb = proc_status_number("VmRSS");
            max_kb = std::max(max_kb, last_kb);
            size_t sent;
            {
                std::lock_guard<std::mutex> lock(sent_mutex);
                sent = sent_commands.size();
            }
            std::printf("t=%5.0f s  rss=%6ld kB  threads=%2ld  rows=%2u  status=%2u  reconnects=%3d  commands=%zu  "
                        "dropped=%llu\n",
                        (t - start) / 1000, last_kb, proc_status_number("Threads"), probe(frame).record_count(),
                        link_get_status(), reconnects, sent, static_cast<unsigned long long>(dongle->dropped_reports()));
            std::fflush(stdout);
            next_sample += SAMPLE_EVERY_MS;
        }
    }
    last_kb = proc_status_number("VmRSS");

    // Every acknowledged command must be among the frames the dongle took.
    const std::vector<sim::ReceivedFrame> received = dongle->received_frames();
    size_t acked = 0, lost = 0, unacked = 0;
    {
        std::lock_guard<std::mutex> lock(sent_mutex);
        for (const SentCommand& c : sent_commands) {
            if (!c.acknowledged) {
                ++unacked;
                continue;
            }
            ++acked;
            const bool arrived = std::any_of(received.begin(), received.end(),
                                             [&](const sim::ReceivedFrame& f) { return f.payload == c.payload; });
            lost += !arrived;
        }
    }

    const double close_start = now_ms();
    frame->Destroy();
    const bool closed = pump_until([&] { return !frame; }, CLOSE_TIMEOUT_MS);
    const double close_ms = now_ms() - close_start;
    hook.Unregister();

    const long growth_kb = last_kb - baseline_kb;
    std::printf("soak: %d s, memory after warm-up %ld kB, at end %ld kB (growth %ld kB, peak %ld kB)\n", seconds,
                baseline_kb, last_kb, growth_kb, max_kb);
    std::printf("soak: %d reconnects (%d not back, %d with more threads than before the unplug; %ld threads at "
                "rest), %d edits\n",
                reconnects, failed_reconnects, thread_mismatches, resting_threads, hook.edits);
    std::printf("soak: %zu configure commands acknowledged, %zu lost, %zu unanswered; %llu input reports dropped\n",
                acked, lost, unacked, static_cast<unsigned long long>(dongle->dropped_reports()));
    std::printf("soak: window closed in %.0f ms\n", close_ms);
    if (!MEMORY_JUDGED)
        std::printf("soak: memory growth not judged under AddressSanitizer\n");
    const bool memory_ok = !MEMORY_JUDGED || (baseline_kb > 0 && growth_kb < MEMORY_GROWTH_LIMIT_KB);
    const bool pass = memory_ok && thread_mismatches == 0 &&
                      failed_reconnects == 0 && lost == 0 && acked > 0 && closed;
    std::printf("soak: %s\n", pass ? "PASS" : "FAIL");
    sim::reset();
    return pass ? 0 : 1;
}

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(SoakApp);

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : DEFAULT_SECONDS;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: soak_driver [seconds]\n");
        return 2;
    }
    if (!wxEntryStart(argc, argv) || !wxTheApp || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "cannot initialise the toolkit (no display?)\n");
        return 2;
    }
    int result = 0;
    {
        wxGUIEventLoop loop;
        wxEventLoopActivator activate(&loop);
        result = run_soak(seconds);
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
