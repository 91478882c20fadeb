// Configuring beacons: the rows of a batch file (or the one beacon of the
// command line). Every beacon of the batch is listened for at once, and each
// is configured as soon as it is heard (one command at a time through the
// link), acknowledged and optionally verified; a progress line per beacon
// says how many are done, waiting and failed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/batch_file.h"
#include "cli/link_session.h"

enum class RowStatus {
    VERIFIED,      // acknowledged, and a later report showed the new settings
    ACKNOWLEDGED,  // the dongle acknowledged the configure command
    SENT,          // sent, but never acknowledged
    NOT_HEARD,     // the beacon was not heard in time: nothing sent
    FAILED,        // not sent: a battery beacon, or the run was interrupted
};

const char* row_status_text(RowStatus status);

struct RowResult {
    RowStatus status = RowStatus::FAILED;
    bool sent_settings_known = false;
    BeaconSettings sent;   // what was (or would have been) sent
    std::string detail;    // why, for anything short of the goal
    bool refused = false;  // a battery beacon: bad input rather than a failure
};

struct BatchOptions {
    SteadyClock::duration wait;  // for the beacons to be heard
    // For a report with the new settings; nothing: verify_wait_for() of the
    // beacon's interval.
    std::optional<SteadyClock::duration> verify_wait;
    bool verify = false;
    bool progress = false;  // a progress line per beacon on standard error
};

// The default wait for a report that shows new settings: the beacon may
// send once more at its old interval before the new one applies, and one
// report may be lost, so two of the longer interval and a margin.
SteadyClock::duration verify_wait_for(uint16_t old_interval_s, uint16_t new_interval_s);
inline constexpr std::chrono::seconds VERIFY_MARGIN{5};

// Configures the rows over a connected session. Prints what it did for each
// beacon: a line on standard output for one beacon; for a batch, progress
// lines on standard error and a summary.
std::vector<RowResult> configure_rows(LinkSession& session, const std::vector<BatchRow>& rows,
                                      const BatchOptions& options);

// The results file's text: serial,name,tx,interval,result,detail, one record
// per row, with `separator` between the fields and a UTF-8 byte order mark
// first when `bom`; text cells a spreadsheet would take for a formula are
// guarded when `spreadsheet` (--excel).
std::string results_text(const std::vector<BatchRow>& rows, const std::vector<RowResult>& results, char separator,
                         bool bom, bool spreadsheet = false);

// 0 when every row reached its goal (verified with --verify, else
// acknowledged); 2 when the one beacon of the command line was refused (a
// battery beacon); else 1.
int batch_exit_code(const std::vector<RowResult>& results, bool verify);
