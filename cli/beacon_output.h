// One beacon report as the tool prints it: a JSON object (one per line in
// `morv monitor --format json`, reusable by any front end that sends
// reports on) and a CSV record with its header.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/protocol/beacon_report.h"

using WallClock = std::chrono::system_clock;

// UTC time in ISO 8601 with milliseconds: 2026-12-16T09:41:17.123Z.
std::string iso8601_ms(WallClock::time_point time);

// "interval" or "battery".
const char* report_kind_name(const BeaconReport& report);

// {"time", "serial", "name" (UTF-8, "" for none), "kind", then "interval_s"
// for an interval report or "battery_v" for a battery report, "tx_dbm",
// "rssi_dbm"}.
nlohmann::ordered_json beacon_report_json(const BeaconReport& report, WallClock::time_point heard_at);

// The CSV columns and one report's fields in that order; the cell of the
// other kind's value is empty.
const std::vector<std::string>& beacon_csv_header();
std::vector<std::string> beacon_csv_fields(const BeaconReport& report, WallClock::time_point heard_at);

// Battery voltage with one decimal, as the report carries it (tenths).
double battery_volts(const BeaconReport& report);
