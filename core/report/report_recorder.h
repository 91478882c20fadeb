// A CSV file that beacon reports are written to as they come: the same
// header and fields as `morv monitor --format csv`. Reports are buffered and
// reach the disk on flush(), once per batch the caller takes in; a write the
// disk refuses (full, removed, no right) ends the recording with the
// system's reason, and what was flushed before stays in the file.
// One owner, one thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/protocol/beacon_report.h"
#include "core/report/csv_text.h"
#include "core/text/clock_text.h"

class ReportRecorder {
public:
    ReportRecorder() = default;
    ReportRecorder(const ReportRecorder&) = delete;
    ReportRecorder& operator=(const ReportRecorder&) = delete;
    ~ReportRecorder();

    // Creates (or empties) the file and writes its header line. Empty on
    // success, else the system's reason, and nothing is recording.
    std::string start(const std::string& path, const CsvStyle& style);
    bool recording() const { return file_ != nullptr; }
    const std::string& path() const { return path_; }
    uint64_t reports_written() const { return reports_; }

    // Adds one report; it reaches the file on the next flush().
    void add(const BeaconReport& report, WallClock::time_point heard_at);
    // Writes what was added. Empty on success, else the system's reason;
    // then the recording has ended.
    std::string flush();
    // Flushes and closes; the reason when the last write failed, else empty.
    std::string stop();

private:
    std::string fail(int error);

    std::FILE* file_ = nullptr;
    std::string path_;
    CsvStyle style_;
    std::string pending_;
    uint64_t reports_ = 0;
};
