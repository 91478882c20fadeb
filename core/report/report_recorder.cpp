#include "core/report/report_recorder.h"

#include <cerrno>
#include <cstring>

#include "core/report/beacon_output.h"

ReportRecorder::~ReportRecorder()
{
    stop();
}

std::string ReportRecorder::start(const std::string& path, const CsvStyle& style)
{
    stop();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return std::strerror(errno);
    file_ = file;
    path_ = path;
    style_ = style;
    reports_ = 0;
    // The header waits for the first flush like any report: a file that
    // cannot take it says so there, as it would for a report.
    pending_ = beacon_csv_file_start(style);
    return {};
}

void ReportRecorder::add(const BeaconReport& report, WallClock::time_point heard_at)
{
    if (!file_)
        return;
    pending_ += beacon_csv_record(report, heard_at, style_);
    ++reports_;
}

std::string ReportRecorder::flush()
{
    if (!file_ || pending_.empty())
        return {};
    // The C library's own buffer is bypassed by the flush below: a failed
    // write is seen here, with its errno, not at some later fclose.
    errno = 0;
    const size_t written = std::fwrite(pending_.data(), 1, pending_.size(), file_);
    if (written != pending_.size() || std::fflush(file_) != 0)
        return fail(errno != 0 ? errno : EIO);
    pending_.clear();
    return {};
}

std::string ReportRecorder::stop()
{
    if (!file_)
        return {};
    std::string reason = flush();
    if (!file_)
        return reason;  // the flush failed and closed it
    if (std::fclose(file_) != 0 && reason.empty())
        reason = std::strerror(errno);
    file_ = nullptr;
    pending_.clear();
    return reason;
}

std::string ReportRecorder::fail(int error)
{
    std::fclose(file_);
    file_ = nullptr;
    pending_.clear();
    return std::strerror(error);
}
