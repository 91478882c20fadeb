// The tool's connection to the dongle: starts the link, waits until the
// dongle is up, and hands the beacon reports the reader thread queues to the
// one thread that runs the subcommand. The link is stopped when the session
// ends.
//
// Threads: the link's reader thread calls PostBeaconReport, its
// connection thread PostLinkStatus and its command thread (or, with the link
// stopped, the caller's) post_command_outcome; everything else runs on the
// subcommand's thread. queue_lock guards the queue, the status news and the
// outcomes only and is a leaf lock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/dongle_choice.h"
#include "core/protocol/command_outcome.h"
#include "core/report/beacon_output.h"
#include "core/protocol/beacon_report.h"
#include "link/link.h"

using SteadyClock = std::chrono::steady_clock;

// A report as heard: its bytes decoded, and when the reader handed it on.
struct HeardReport {
    std::array<uint8_t, BEACON_REPORT_SIZE> bytes;  // as the dongle sent them
    BeaconReport report;
    WallClock::time_point heard_at;
    SteadyClock::time_point received;  // the same moment, for deadlines
};

class LinkSession final : public BeaconReportSink {
public:
    // How long the dongle may take from the link's start to connected.
    static constexpr std::chrono::seconds CONNECT_TIMEOUT{10};

    LinkSession();
    // Stops the link (blocks at least 1 s); no report arrives afterwards.
    ~LinkSession();
    LinkSession(const LinkSession&) = delete;
    LinkSession& operator=(const LinkSession&) = delete;

    // Waits until the dongle is connected. False after CONNECT_TIMEOUT, or
    // when an interrupt asked the tool to stop.
    bool wait_connected();

    // The next report of a known kind, waiting until `deadline` at most;
    // nothing when the deadline passed or the tool was asked to stop, and,
    // when `status_ends_wait`, as soon as the link's status text changed
    // (see status_news); and as soon as a queued command's outcome waits
    // (see take_command_outcomes).
    std::optional<HeardReport> next_report(SteadyClock::time_point deadline, bool status_ends_wait = false);

    // The link's status text (link_status_text) once after every change of
    // it since the session started or since the last call; nothing when it
    // has not changed. The first text is the one the session started with.
    std::optional<std::string> status_news();

    // True when a report waits (the caller may flush its output otherwise).
    bool report_waiting();

    // How a command queued with link_queue_command ended, handed on to the
    // subcommand's thread: its CommandEnded calls this and nothing else.
    void post_command_outcome(CommandOutcome outcome);
    // The outcomes posted since the last call, oldest first.
    std::vector<CommandOutcome> take_command_outcomes();

    // Reader thread: queues a copy of the report.
    void PostBeaconReport(const uint8_t* report) override;
    // Connection thread: notes the status text when it changed.
    void PostLinkStatus(unsigned status) override;

private:
    std::mutex queue_lock;
    std::condition_variable queue_changed;
    std::deque<HeardReport> queue;
    std::string status_text;   // the latest text the link posted
    bool status_changed = false;  // not yet taken by status_news
    std::vector<CommandOutcome> outcomes;  // not yet taken by take_command_outcomes
};

// Set by SIGINT and SIGTERM: the subcommand ends its wait and finishes in
// order (the link stopped, output flushed).
extern std::atomic<bool> morv_stop_requested;
void install_stop_handlers();

// Finds a usable dongle among those --dongle allows (the chosen dongles go
// to `found` when given), starts a session in `session` and waits until the
// dongle is up: MORV_EXIT_DONE, or the exit code to end with (its reason
// already on standard error, after `program`).
int open_session(std::optional<LinkSession>& session, DongleUse use, const std::string& program,
                 std::vector<DongleFound>* found = nullptr);
