// One beacon report as the tool prints it: a JSON object (one per line in
// `morv monitor --format json`, reusable by any front end that sends
// reports on) and a CSV record with its header.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/protocol/beacon_report.h"
#include "core/text/clock_text.h"


// "interval" or "battery".
const char* report_kind_name(const BeaconReport& report);

// {"time", "serial", "name" (UTF-8 as heard, "" for none; a JSON writer
// escapes its controls, see json_terminal_safe), "kind", then "interval_s"
// for an interval report or "battery_v" for a battery report, "tx_dbm",
// "rssi_dbm"}.
nlohmann::ordered_json beacon_report_json(const BeaconReport& report, WallClock::time_point heard_at);

// The CSV columns and one report's fields in that order; the cell of the
// other kind's value is empty. The name is made safe (beacon_name_safe): a
// CSV file shown by `cat` or `tee` cannot drive the terminal, and a reader
// that needs the bytes as heard takes the JSON.
const std::vector<std::string>& beacon_csv_header();
std::vector<std::string> beacon_csv_fields(const BeaconReport& report, WallClock::time_point heard_at);

// Battery voltage with one decimal, as the report carries it (tenths).
double battery_volts(const BeaconReport& report);
