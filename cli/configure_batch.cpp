/*
 * Configures a batch of beacons over one link session and reports how each row ended. A single
 * loop takes reports one at a time: the first report heard from a listed beacon triggers its
 * configure command, and with verification on, a later report must show the new settings. Rows
 * share one listening deadline, while each verification has a deadline of its own. Results keep
 * the order of the rows, so the text table and the exit code are worked out afterwards by matching
 * index.
 */
#include "cli/configure_batch.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "cli/csv.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "core/text/beacon_name.h"
#include "core/text/safe_text.h"

namespace {

// What one row of a batch is waiting for.
enum class Stage { LISTENING, VERIFYING, SETTLED };

// Drives the rows from LISTENING, through VERIFYING when asked, to SETTLED. The vectors run
// parallel to rows_, so one index addresses a row everywhere. It runs once: run() does not reset
// the stages or counters.
class BatchRun {
public:
    BatchRun(LinkSession& session, const std::vector<BatchRow>& rows, const BatchOptions& options)
        : session_(session), rows_(rows), options_(options), results_(rows.size()), stages_(rows.size())
    {
        // Reports are matched by serial number alone. If a serial were listed twice, the later
        // index would replace the earlier one and only the later row would receive reports.
        for (size_t i = 0; i < rows.size(); ++i)
            by_serial_[rows[i].checked.serial] = i;
        verify_deadlines_.resize(rows.size());
        acked_at_.resize(rows.size());
    }

    std::vector<RowResult> run()
    {
        // Fixed once for the whole batch: hearing one beacon does not extend the wait for the
        // others.
        const auto hear_deadline = SteadyClock::now() + options_.wait;
        // An empty batch skips the loop and returns no results.
        open_ = rows_.size();
        while (open_ > 0) {
            if (morv_stop_requested.load()) {
                settle_all_open("interrupted");
                break;
            }
            // Blocks no longer than the nearest deadline. While open_ is above 0 some row is
            // unsettled, so that deadline is a real one and not the max() placeholder.
            const std::optional<HeardReport> heard = session_.next_report(next_deadline(hear_deadline));
            // Reports queue while a command is sent: one that came in before
            // a deadline counts, so deadlines are passed by what was
            // received, and by the clock only when no report is waiting.
            expire(heard ? heard->received : SteadyClock::now(), hear_deadline);
            // Comes after expire(), so a report received at or after a row's deadline finds the
            // row already settled and changes nothing.
            if (heard)
                take(*heard);
        }
        if (options_.progress)
            print_summary();
        return results_;
    }

private:
    SteadyClock::time_point next_deadline(SteadyClock::time_point hear_deadline) const
    {
        auto next = SteadyClock::time_point::max();
        for (size_t i = 0; i < rows_.size(); ++i) {
            if (stages_[i] == Stage::LISTENING)
                next = std::min(next, hear_deadline);
            else if (stages_[i] == Stage::VERIFYING)
                next = std::min(next, verify_deadlines_[i]);
        }
        return next;
    }

    void expire(SteadyClock::time_point now, SteadyClock::time_point hear_deadline)
    {
        for (size_t i = 0; i < rows_.size(); ++i) {
            if (stages_[i] == Stage::LISTENING && now >= hear_deadline) {
                results_[i].status = RowStatus::NOT_HEARD;
                results_[i].detail = "no report of it within --wait";
                settle(i);
            } else if (stages_[i] == Stage::VERIFYING && now >= verify_deadlines_[i]) {
                // The status stays ACKNOWLEDGED, set when the command was confirmed; only the
                // detail says that verification ran out.
                results_[i].detail = "no report with the new settings within the wait";
                settle(i);
            }
        }
    }

    void take(const HeardReport& heard)
    {
        // Beacons outside the batch are heard too and are ignored.
        const auto found = by_serial_.find(heard.report.serial_number);
        if (found == by_serial_.end())
            return;
        const size_t i = found->second;
        // Settled rows match neither branch. A report queued while the command was being sent has
        // a time before acked_at_, so it cannot verify the row even if its settings happen to
        // match.
        if (stages_[i] == Stage::LISTENING)
            configure(i, heard.report);
        else if (stages_[i] == Stage::VERIFYING && heard.received >= acked_at_[i] &&
                 report_shows_settings(heard.report, results_[i].sent)) {
            results_[i].status = RowStatus::VERIFIED;
            settle(i);
        }
    }

    void configure(size_t i, const BeaconReport& report)
    {
        RowResult& result = results_[i];
        // A refusal happens before anything is sent. The refused flag keeps it apart from a failed
        // command, for the printed message and for the exit code of a single row.
        if (const auto error = check_configurable(report)) {
            result.refused = true;
            result.detail = *error;
            settle(i);
            return;
        }
        const int line = rows_[i].line;
        if (const auto error = check_heard_name_kept(
                rows_[i].checked, report,
                line == 0 ? "give --name" : "fill in the name cell of line " + std::to_string(line))) {
            result.refused = true;
            result.detail = *error;
            settle(i);
            return;
        }
        // The request is completed from the report just heard, and the result is kept because
        // take() later compares new reports with it. It is marked known before sending, so an
        // unacknowledged row still shows what was sent.
        result.sent = fill_settings(rows_[i].checked, report);
        result.sent_settings_known = true;
        // One command at a time: the link waits for its acknowledgement
        // while the reader queues the reports heard meanwhile.
        if (!link_configure_beacon(result.sent)) {
            result.status = RowStatus::SENT;
            result.detail = "the dongle did not acknowledge the configure command";
            settle(i);
            return;
        }
        result.status = RowStatus::ACKNOWLEDGED;
        if (!options_.verify) {
            settle(i);
            return;
        }
        // Taken after the acknowledgement, so the time spent waiting for it does not shorten the
        // verification wait.
        acked_at_[i] = SteadyClock::now();
        verify_deadlines_[i] = acked_at_[i] + options_.verify_wait.value_or(
                                                  verify_wait_for(report.interval, result.sent.interval));
        stages_[i] = Stage::VERIFYING;
    }

    void settle_all_open(const char* detail)
    {
        for (size_t i = 0; i < rows_.size(); ++i)
            if (stages_[i] != Stage::SETTLED) {
                // Listening was cut short, so the row is FAILED and not NOT_HEARD. A row in
                // verification keeps ACKNOWLEDGED.
                if (stages_[i] == Stage::LISTENING)
                    results_[i].status = RowStatus::FAILED;
                results_[i].detail = detail;
                settle(i);
            }
    }

    // Must agree with the goal in batch_exit_code, or the printed counts and the exit code would
    // contradict each other.
    bool reached_goal(const RowResult& result) const
    {
        return result.status == (options_.verify ? RowStatus::VERIFIED : RowStatus::ACKNOWLEDGED);
    }

    // The one way a row ends. Status and detail must be set before the call, because it counts and
    // prints them. It must run once per row: open_ is unsigned and a second decrement could wrap.
    void settle(size_t i)
    {
        stages_[i] = Stage::SETTLED;
        --open_;
        (reached_goal(results_[i]) ? done_ : failed_) += 1;
        print_outcome(i);
    }

    void print_outcome(size_t i)
    {
        const RowResult& result = results_[i];
        std::string text = std::to_string(rows_[i].checked.serial) + ": " + row_status_text(result.status);
        if (result.sent_settings_known)
            text += " (" + describe_settings(result.sent) + ")";
        if (!result.detail.empty())
            text += ": " + result.detail;
        // The counters already include this row: the first of three rows, if it succeeds, prints
        // "[1/3]" and "1 done, 2 waiting, 0 failed".
        if (options_.progress) {
            print_err_line("[" + std::to_string(done_ + failed_) + "/" + std::to_string(rows_.size()) + "] " +
                           terminal_safe(text) + " | " + std::to_string(done_) + " done, " + std::to_string(open_) +
                           " waiting, " + std::to_string(failed_) + " failed");
        } else if (result.refused) {
            // Bad input rather than a result: where the other refusals go.
            print_message("morv configure", terminal_safe(result.detail) + "; nothing was sent");
        } else {
            // Human text, into a pipe too: `tee` shows it on a terminal.
            out_write(terminal_safe(text) + "\n");
        }
    }

    void print_summary() const
    {
        // The map orders the statuses alphabetically, for example "1 not heard, 2 verified".
        std::map<std::string, int> counts;
        for (const RowResult& result : results_)
            ++counts[row_status_text(result.status)];
        std::string summary;
        for (const auto& [status, n] : counts)
            summary += (summary.empty() ? "" : ", ") + std::to_string(n) + " " + status;
        print_err_line(std::to_string(results_.size()) + (results_.size() == 1 ? " beacon: " : " beacons: ") + summary);
    }

    // The session, rows and options are references to the caller's objects and must outlive the
    // run.
    LinkSession& session_;
    const std::vector<BatchRow>& rows_;
    const BatchOptions& options_;
    std::vector<RowResult> results_;
    std::vector<Stage> stages_;
    std::vector<SteadyClock::time_point> verify_deadlines_;
    std::vector<SteadyClock::time_point> acked_at_;
    std::map<uint32_t, size_t> by_serial_;
    size_t open_ = 0;
    size_t done_ = 0;
    size_t failed_ = 0;
};

}  // namespace

// The same words appear in the progress lines, the summary and the result column of the table, so
// a change here shows in all three.
const char* row_status_text(RowStatus status)
{
    switch (status) {
    case RowStatus::VERIFIED: return "verified";
    case RowStatus::ACKNOWLEDGED: return "acknowledged";
    case RowStatus::SENT: return "sent";
    case RowStatus::NOT_HEARD: return "not heard";
    default: return "failed";
    }
}

// Twice the longer of the two intervals, plus the margin: from 10 s to 60 s waits 120 s plus
// VERIFY_MARGIN. The doubling is done in chrono seconds, so large 16-bit intervals do not
// overflow.
SteadyClock::duration verify_wait_for(uint16_t old_interval_s, uint16_t new_interval_s)
{
    return 2 * std::chrono::seconds(std::max(old_interval_s, new_interval_s)) + VERIFY_MARGIN;
}

std::vector<RowResult> configure_rows(LinkSession& session, const std::vector<BatchRow>& rows,
                                      const BatchOptions& options)
{
    return BatchRun(session, rows, options).run();
}

std::string results_text(const std::vector<BatchRow>& rows, const std::vector<RowResult>& results, char separator,
                         bool bom, bool spreadsheet)
{
    // Text cells (names, what the user wrote, details) are guarded for a
    // spreadsheet; the numbers the program writes stay numbers.
    const auto text_cell = [&](const std::string& text) {
        return spreadsheet ? spreadsheet_text_field(text, separator) : csv_field(text, separator);
    };
    const auto value_cell = [&](const std::string& text) {
        return spreadsheet ? spreadsheet_value_field(text, separator) : csv_field(text, separator);
    };
    std::string text = bom ? UTF8_BOM : "";
    text += csv_record({"serial", "name", "tx", "interval", "result", "detail"}, separator);
    for (size_t i = 0; i < rows.size() && i < results.size(); ++i) {
        const RowResult& result = results[i];
        const SettingsRequest& asked = rows[i].request;
        std::vector<std::string> fields{std::to_string(rows[i].checked.serial)};
        // Once a command was built, the cells show the completed settings; before that, what the
        // user asked for, with a blank for each setting left out.
        if (result.sent_settings_known) {
            fields.push_back(text_cell(beacon_name_safe(result.sent.name, BEACON_NAME_BYTES)));
            fields.push_back(std::to_string(result.sent.tx_level));
            fields.push_back(std::to_string(result.sent.interval));
        } else {
            fields.push_back(text_cell(asked.name.value_or("")));
            fields.push_back(value_cell(asked.tx.value_or("")));
            fields.push_back(value_cell(asked.interval.value_or("")));
        }
        fields.push_back(row_status_text(result.status));
        fields.push_back(text_cell(result.detail));
        text += csv_joined_record(fields, separator);
    }
    return text;
}

// BAD_INPUT is only for a batch of one refused row; with more rows, the statuses alone decide.
// With verify on, a row that is merely acknowledged gives NOT_CONFIRMED. An empty list gives DONE.
int batch_exit_code(const std::vector<RowResult>& results, bool verify)
{
    if (results.size() == 1 && results.front().refused)
        return MORV_EXIT_BAD_INPUT;
    const RowStatus goal = verify ? RowStatus::VERIFIED : RowStatus::ACKNOWLEDGED;
    for (const RowResult& result : results)
        if (result.status != goal)
            return MORV_EXIT_NOT_CONFIRMED;
    return MORV_EXIT_DONE;
}
