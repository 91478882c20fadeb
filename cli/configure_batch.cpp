#include "cli/configure_batch.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>

#include "cli/csv.h"
#include "cli/exit_codes.h"
#include "cli/text.h"

namespace {

const char* const BATCH_COLUMNS[] = {"serial", "name", "tx", "interval"};
constexpr size_t SERIAL_COLUMN = 0;

std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Column index of each of BATCH_COLUMNS in the header, -1 when absent.
std::vector<std::string> header_errors(const std::vector<std::string>& header, int* index)
{
    std::vector<std::string> errors;
    for (size_t c = 0; c < std::size(BATCH_COLUMNS); ++c)
        index[c] = -1;
    for (size_t i = 0; i < header.size(); ++i) {
        const std::string name = lower(header[i]);
        const auto known = std::find(std::begin(BATCH_COLUMNS), std::end(BATCH_COLUMNS), name);
        if (known == std::end(BATCH_COLUMNS)) {
            errors.push_back("line 1: unknown column \"" + header[i] + "\"; the columns are serial, name, tx, interval");
            continue;
        }
        const size_t c = static_cast<size_t>(known - std::begin(BATCH_COLUMNS));
        if (index[c] >= 0)
            errors.push_back("line 1: column \"" + name + "\" appears twice");
        index[c] = static_cast<int>(i);
    }
    if (index[SERIAL_COLUMN] < 0)
        errors.push_back("line 1: the header has no \"serial\" column (header: serial,name,tx,interval)");
    return errors;
}

std::optional<std::string> cell(const std::vector<std::string>& fields, int index)
{
    if (index < 0)
        return std::nullopt;
    return fields[static_cast<size_t>(index)];
}

// Waits for reports until `deadline` or until `until` says stop; keeps the
// latest report of every beacon.
template <typename Until>
void listen(LinkSession& session, std::map<uint32_t, HeardReport>& latest, SteadyClock::time_point deadline,
            Until until)
{
    while (!until()) {
        const std::optional<HeardReport> heard = session.next_report(deadline);
        if (!heard)
            return;
        latest[heard->report.serial_number] = *heard;
        if (until(&*heard))
            return;
    }
}

RowResult configure_one(LinkSession& session, const BatchRow& row, const BatchOptions& options,
                        std::map<uint32_t, HeardReport>& latest)
{
    RowResult result;
    const uint32_t serial = row.checked.serial;
    auto heard_it = [&](const HeardReport* heard = nullptr) {
        return heard ? heard->report.serial_number == serial : latest.count(serial) > 0;
    };
    listen(session, latest, SteadyClock::now() + options.wait, heard_it);
    if (morv_stop_requested.load()) {
        result.detail = "interrupted";
        return result;
    }
    if (latest.count(serial) == 0) {
        result.status = RowStatus::NOT_HEARD;
        result.detail = "no report of it within --wait";
        return result;
    }
    const BeaconReport& report = latest[serial].report;
    if (const auto error = check_configurable(report)) {
        result.refused = true;
        result.detail = *error;
        return result;
    }
    result.sent = fill_settings(row.checked, report);
    result.sent_settings_known = true;
    if (!link_configure_beacon(result.sent)) {
        result.status = RowStatus::SENT;
        result.detail = "the dongle did not acknowledge the configure command";
        return result;
    }
    result.status = RowStatus::ACKNOWLEDGED;
    if (!options.verify)
        return result;
    bool verified = false;
    listen(session, latest, SteadyClock::now() + options.wait, [&](const HeardReport* heard = nullptr) {
        verified = verified || (heard && report_shows_settings(heard->report, result.sent));
        return verified;
    });
    if (verified)
        result.status = RowStatus::VERIFIED;
    else
        result.detail = "no report with the new settings within the wait";
    return result;
}

void print_outcome(const BatchRow& row, const RowResult& result, size_t index, size_t count, bool progress)
{
    std::string text = std::to_string(row.checked.serial) + ": " + row_status_text(result.status);
    if (result.sent_settings_known)
        text += " (" + describe_settings(result.sent) + ")";
    if (!result.detail.empty())
        text += ": " + result.detail;
    if (progress)
        std::fprintf(stderr, "[%zu/%zu] %s\n", index + 1, count, text.c_str());
    else
        std::printf("%s\n", text.c_str());
}

}  // namespace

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

std::vector<std::string> read_batch(const std::string& text, std::vector<BatchRow>* rows)
{
    const CsvParse parsed = parse_csv(text);
    std::vector<std::string> errors;
    if (!parsed.error.empty())
        errors.push_back("line " + std::to_string(parsed.error_line) + ": malformed CSV: " + parsed.error);
    if (parsed.rows.empty()) {
        errors.push_back("no header line (serial,name,tx,interval)");
        return errors;
    }
    int index[std::size(BATCH_COLUMNS)];
    const std::vector<std::string> header = header_errors(parsed.rows.front().fields, index);
    errors.insert(errors.end(), header.begin(), header.end());
    if (!header.empty())
        return errors;

    const size_t columns = parsed.rows.front().fields.size();
    std::set<uint32_t> serials;
    std::vector<BatchRow> good;
    for (size_t r = 1; r < parsed.rows.size(); ++r) {
        const CsvRow& csv = parsed.rows[r];
        const std::string where = "line " + std::to_string(csv.line) + ": ";
        if (csv.fields.size() != columns) {
            errors.push_back(where + "malformed row: " + std::to_string(csv.fields.size()) + " fields, the header has " +
                             std::to_string(columns));
            continue;
        }
        BatchRow row;
        row.line = csv.line;
        row.request = {csv.fields[static_cast<size_t>(index[SERIAL_COLUMN])], cell(csv.fields, index[1]),
                       cell(csv.fields, index[2]), cell(csv.fields, index[3])};
        if (const auto error = check_settings(row.request, &row.checked)) {
            errors.push_back(where + *error);
            continue;
        }
        if (!serials.insert(row.checked.serial).second) {
            errors.push_back(where + "serial: " + row.request.serial + " is listed twice");
            continue;
        }
        good.push_back(row);
    }
    if (good.empty() && errors.empty())
        errors.push_back("no beacon rows after the header");
    if (errors.empty())
        *rows = std::move(good);
    return errors;
}

std::vector<RowResult> configure_rows(LinkSession& session, const std::vector<BatchRow>& rows,
                                      const BatchOptions& options)
{
    std::map<uint32_t, HeardReport> latest;
    std::vector<RowResult> results;
    for (size_t i = 0; i < rows.size(); ++i) {
        RowResult result;
        if (morv_stop_requested.load())
            result.detail = "interrupted";
        else
            result = configure_one(session, rows[i], options, latest);
        print_outcome(rows[i], result, i, rows.size(), options.progress);
        results.push_back(result);
    }
    if (options.progress) {
        std::map<std::string, int> counts;
        for (const RowResult& result : results)
            ++counts[row_status_text(result.status)];
        std::string summary;
        for (const auto& [status, n] : counts)
            summary += (summary.empty() ? "" : ", ") + std::to_string(n) + " " + status;
        std::fprintf(stderr, "%zu %s: %s\n", results.size(), results.size() == 1 ? "beacon" : "beacons",
                     summary.c_str());
    }
    return results;
}

bool write_results(const std::string& path, const std::vector<BatchRow>& rows, const std::vector<RowResult>& results)
{
    std::ofstream file(path, std::ios::binary);
    if (!file)
        return false;
    file << csv_record({"serial", "name", "tx", "interval", "result", "detail"});
    for (size_t i = 0; i < rows.size() && i < results.size(); ++i) {
        const RowResult& result = results[i];
        const SettingsRequest& asked = rows[i].request;
        std::vector<std::string> fields{std::to_string(rows[i].checked.serial)};
        if (result.sent_settings_known) {
            fields.push_back(beacon_name_utf8(result.sent.name, BEACON_NAME_BYTES));
            fields.push_back(std::to_string(result.sent.tx_level));
            fields.push_back(std::to_string(result.sent.interval));
        } else {
            fields.push_back(asked.name.value_or(""));
            fields.push_back(asked.tx.value_or(""));
            fields.push_back(asked.interval.value_or(""));
        }
        fields.push_back(row_status_text(result.status));
        fields.push_back(result.detail);
        file << csv_record(fields);
    }
    return static_cast<bool>(file);
}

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
