#include "cli/link_session.h"

#include <cstdio>

#include <algorithm>
#include <csignal>
#include <thread>

#include "cli/dongle_check.h"
#include "cli/exit_codes.h"

std::atomic<bool> morv_stop_requested{false};

namespace {

// How often a wait looks at morv_stop_requested.
constexpr auto STOP_POLL = std::chrono::milliseconds(100);

extern "C" void on_stop_signal(int)
{
    morv_stop_requested.store(true);
}

}  // namespace

void install_stop_handlers()
{
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
#ifdef SIGHUP
    // The end of an SSH session or a closed terminal: stop as cleanly as on
    // SIGTERM rather than die and leave retained states behind.
    std::signal(SIGHUP, on_stop_signal);
#endif
#ifdef SIGPIPE
    // A closed pipe is seen as EPIPE by the write that meets it, whatever
    // the parent left SIGPIPE at, and ends the command in order. (Windows
    // has no such signal: a write there fails with EPIPE by itself.)
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

LinkSession::LinkSession()
{
    link_start(this);
}

LinkSession::~LinkSession()
{
    link_shutdown();
}

bool LinkSession::wait_connected()
{
    const auto deadline = SteadyClock::now() + CONNECT_TIMEOUT;
    while (link_get_status() != LINK_STATUS_CONNECTED) {
        if (morv_stop_requested.load() || SteadyClock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

void LinkSession::PostBeaconReport(const uint8_t* report)
{
    HeardReport heard{};
    heard.heard_at = WallClock::now();
    heard.received = SteadyClock::now();
    std::copy(report, report + BEACON_REPORT_SIZE, heard.bytes.begin());
    if (!decode_beacon_report(report, &heard.report))
        return;  // a kind the tool does not know
    {
        std::lock_guard<std::mutex> guard(queue_lock);
        queue.push_back(heard);
    }
    queue_changed.notify_one();
}

void LinkSession::PostLinkStatus(unsigned)
{
    std::string text = link_status_text();
    {
        std::lock_guard<std::mutex> guard(queue_lock);
        if (text == status_text)
            return;  // a step of the bring-up: the same words
        status_text = std::move(text);
        status_changed = true;
    }
    queue_changed.notify_one();
}

std::optional<std::string> LinkSession::status_news()
{
    std::lock_guard<std::mutex> guard(queue_lock);
    if (!status_changed)
        return std::nullopt;
    status_changed = false;
    return status_text;
}

std::optional<HeardReport> LinkSession::next_report(SteadyClock::time_point deadline, bool status_ends_wait)
{
    std::unique_lock<std::mutex> lock(queue_lock);
    while (queue.empty()) {
        if (morv_stop_requested.load() || SteadyClock::now() >= deadline || (status_ends_wait && status_changed) ||
            !outcomes.empty())
            return std::nullopt;
        queue_changed.wait_until(lock, std::min(deadline, SteadyClock::now() + STOP_POLL));
    }
    HeardReport heard = queue.front();
    queue.pop_front();
    return heard;
}

void LinkSession::post_command_outcome(CommandOutcome outcome)
{
    {
        std::lock_guard<std::mutex> guard(queue_lock);
        outcomes.push_back(outcome);
    }
    queue_changed.notify_one();
}

std::vector<CommandOutcome> LinkSession::take_command_outcomes()
{
    std::lock_guard<std::mutex> guard(queue_lock);
    std::vector<CommandOutcome> taken;
    taken.swap(outcomes);
    return taken;
}

bool LinkSession::report_waiting()
{
    std::lock_guard<std::mutex> guard(queue_lock);
    return !queue.empty();
}

int open_session(std::optional<LinkSession>& session, DongleUse use, const std::string& program,
                 std::vector<DongleFound>* found)
{
    const ChosenDongles chosen = choose_dongle(dongles_to_probe(), use, program);
    if (chosen.exit_code != MORV_EXIT_DONE)
        return chosen.exit_code;
    const std::vector<DongleFound>& dongles = chosen.dongles;
    if (found)
        *found = dongles;
    if (const int code = check_dongle_present(dongles); code != MORV_EXIT_DONE)
        return code;
    session.emplace();
    if (!session->wait_connected()) {
        std::fprintf(stderr, "morv: the dongle did not come up\n");
        return MORV_EXIT_NO_DONGLE;
    }
    return MORV_EXIT_DONE;
}
