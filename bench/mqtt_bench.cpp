// Cost of the MQTT publisher at a given report rate, over the simulated
// dongle and a real broker:
//   morv_bench_mqtt baseline SECONDS [REPORTS_PER_S]
//   morv_bench_mqtt publish SECONDS REPORTS_PER_S mqtt://HOST:PORT
//   morv_bench_mqtt publish-ha SECONDS REPORTS_PER_S mqtt://HOST:PORT
// "baseline" runs the link alone with a sink that only counts, "publish" the
// link with the publisher and its broker session, "publish-ha" the same with
// Home Assistant discovery. 30 beacons share the rate;
// every report's RSSI drifts, so every report is a change. CPU is the
// process's minus the simulated dongle's own worker thread, which stands in
// for hardware.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <variant>

#include "link/link.h"
#include "mqtt/broker_session.h"
#include "mqtt/publisher.h"
#include "sim/sim.h"
#include "proc_stats.h"

namespace {

// The requested rate is shared out among this many beacons, so each one's sending period follows
// from it in plug_fast_dongle.
constexpr int BEACONS = 30;
constexpr uint32_t FIRST_SERIAL = 500000;

class CountingSink : public BeaconReportSink {
public:
    // Relaxed order is enough: the count is a plain tally that publishes no other data, and main
    // only compares two readings of it.
    void PostBeaconReport(const uint8_t*) override { count.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<uint64_t> count{0};
};

// User plus system time of all threads in the process, in seconds. That includes the simulated
// dongle's worker, so main subtracts that thread's share.
double process_cpu_s()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// Each beacon sends once per period, so the period is BEACONS * 1000 / rate milliseconds: 1000
// reports/s gives 30 ms. The division drops the fraction: 700 reports/s gives 42 ms, which is
// about 714 reports/s. The result line therefore prints the measured rate, not the requested one.
void plug_fast_dongle(int reports_per_s)
{
    auto dongle = sim::plug();
    const uint32_t period_ms = static_cast<uint32_t>(BEACONS * 1000 / reports_per_s);
    for (int i = 0; i < BEACONS; ++i) {
        sim::BeaconSpec beacon;
        beacon.serial = FIRST_SERIAL + i;
        beacon.name = sim::beacon_name("BENCH" + std::to_string(i));
        beacon.interval_s = 10;
        beacon.rssi = -60;
        beacon.rssi_noise = 10;
        beacon.period_ms = period_ms;
        // Spreads the first reports evenly over one period, so that the load is steady and not a
        // burst of 30. With a period of 30 ms, beacon 0 starts at 0 ms, beacon 1 at 1 ms and
        // beacon 29 at 29 ms.
        beacon.first_report_ms = static_cast<uint32_t>(i) * period_ms / BEACONS;
        dongle->add_beacon(beacon);
    }
}

// Polls up to 200 times, 50 ms apart, so it gives up after about 10 s. The status is read once
// more at the end, so a connection made during the last sleep still counts.
bool wait_connected()
{
    for (int i = 0; i < 200 && link_get_status() != LINK_STATUS_CONNECTED; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return link_get_status() == LINK_STATUS_CONNECTED;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s baseline|publish|publish-ha SECONDS [REPORTS_PER_S [mqtt://HOST:PORT]]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const double seconds = std::atof(argv[2]);
    const int rate = argc > 3 ? std::atoi(argv[3]) : 1000;
    plug_fast_dongle(rate);

    CountingSink counter;
    mqtt::BrokerSession session;
    std::unique_ptr<mqtt::Publisher> publisher;
    const bool discovery = mode == "publish-ha";
    if (mode == "publish" || discovery) {
        // The parse result holds either the address or the text of the problem, which is printed
        // as it is.
        const auto address = mqtt::parse_broker_url(argc > 4 ? argv[4] : "");
        if (!std::holds_alternative<mqtt::BrokerAddress>(address)) {
            std::fprintf(stderr, "%s\n", std::get<std::string>(address).c_str());
            return 2;
        }
        const mqtt::Topics topics("morv", "bench");
        publisher = std::make_unique<mqtt::Publisher>(topics, std::chrono::milliseconds(1000), session,
                                                      mqtt::link_publisher_hooks());
        mqtt::SessionOptions options =
            mqtt::publisher_session_options(topics, std::get<mqtt::BrokerAddress>(address), "morv-bench");
        if (discovery) {
            const mqtt::HaOptions ha;
            publisher->enable_ha_discovery(ha);
            options.own_option_subscriptions = mqtt::ha_subscriptions(ha, topics);
        }
        // The publisher and its session are started before the link, so the first report finds
        // both already running. An empty string from session.start means success.
        publisher->start();
        if (const std::string problem = session.start(options, *publisher); !problem.empty()) {
            std::fprintf(stderr, "%s\n", problem.c_str());
            return 1;
        }
        link_start(publisher.get());
    } else {
        link_start(&counter);
    }
    if (!wait_connected()) {
        std::fprintf(stderr, "the simulated dongle did not come up\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // settle: every beacon heard

    // In the publish modes the link feeds the publisher and the counter stays at 0, so the total
    // has to come from whichever sink is attached.
    const auto reports_now = [&] { return publisher ? publisher->stats().reports_received : counter.count.load(); };
    const long sim_tid = sim::thread_ids().worker;
    const uint64_t reports0 = reports_now();
    const uint64_t messages0 = session.messages_published();
    const double cpu0 = process_cpu_s(), sim0 = proc_thread_cpu_s(sim_tid);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // The elapsed time is measured, since a sleep may last longer than asked and the rates below
    // divide by it.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Both differences span the same interval. If the process used 0.50 s and the dongle's worker
    // 0.20 s of it, 0.30 s remain: over 10 s that is 3.00% of a core, and over 10000 reports 30 us
    // each.
    const double program_cpu = (process_cpu_s() - cpu0) - (proc_thread_cpu_s(sim_tid) - sim0);
    const double reports = static_cast<double>(reports_now() - reports0);
    const double messages = static_cast<double>(session.messages_published() - messages0);

    std::printf("%s: %.0f s, %.0f reports/s in, %.1f messages/s out, program CPU %.2f%% of one core",
                mode.c_str(), wall, reports / wall, messages / wall, 100.0 * program_cpu / wall);
    // Without a single report in the interval there is nothing to divide by, so the cost per
    // report is left out.
    if (reports > 0)
        std::printf(" (%.1f us per report)", 1e6 * program_cpu / reports);
    std::printf("\n");
    if (publisher) {
        // Printed with no starting value subtracted, so unlike the rates above these also take in
        // the settling time.
        const mqtt::PublisherStats stats = publisher->stats();
        std::printf("  merged before the table %llu, held back by the rate %llu, dropped %llu\n",
                    static_cast<unsigned long long>(stats.reports_merged),
                    static_cast<unsigned long long>(stats.core.states_held),
                    static_cast<unsigned long long>(stats.reports_dropped));
        std::printf("  Home Assistant configs sent %llu, RSS %ld kB\n",
                    static_cast<unsigned long long>(stats.core.discovery.configs), proc_status_number("VmRSS"));
    }
    // The link goes down first, so that no new report reaches the publisher while it stops. The
    // session was handed the publisher at its start and is stopped after it.
    link_shutdown();
    if (publisher)
        publisher->stop();
    session.stop(std::chrono::milliseconds(2000));
    return 0;
}
