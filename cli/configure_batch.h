// Configuring beacons one after the other: the rows of a batch file (or the
// one beacon of the command line), each waited for, sent, acknowledged and
// optionally verified, with a progress line per beacon and a result per row.
#pragma once

#include <string>
#include <vector>

#include "cli/link_session.h"
#include "cli/settings_check.h"

struct BatchRow {
    int line = 0;  // line in the batch file; 0 for the command line
    SettingsRequest request;
    CheckedSettings checked;
};

// Reads a batch file: CSV with a header naming the columns serial, name, tx
// and interval (any order; serial required, the others optional). Checks
// every row; returns one message per fault ("line 4: tx: ..."), none when
// every row is good (`rows` then filled).
std::vector<std::string> read_batch(const std::string& text, std::vector<BatchRow>* rows);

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
    SteadyClock::duration wait;  // for a beacon to be heard, and for verification
    bool verify = false;
    bool progress = false;       // a progress line per beacon on standard error
};

// Configures the rows in order over a connected session. Prints what it did
// for each beacon (standard output for one beacon, with progress lines on
// standard error and a summary for a batch).
std::vector<RowResult> configure_rows(LinkSession& session, const std::vector<BatchRow>& rows,
                                      const BatchOptions& options);

// The result file: serial,name,tx,interval,result,detail, one record per row.
bool write_results(const std::string& path, const std::vector<BatchRow>& rows, const std::vector<RowResult>& results);

// 0 when every row reached its goal (verified with --verify, else
// acknowledged); 2 when one beacon was refused (a battery beacon); else 1.
int batch_exit_code(const std::vector<RowResult>& results, bool verify);
