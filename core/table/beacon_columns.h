// The eight columns of the beacon list and the colour type the table logic
// hands to the window. No toolkit here: the window converts RgbColour.
#pragma once

#include <cstdint>

// Column indexes of the beacon list, in display order.
enum BeaconColumn : int {
    COLUMN_NUMBER = 0,         // "Nbr"
    COLUMN_NAME = 1,           // "Name"
    COLUMN_SERIAL = 2,         // "Serial Number"
    COLUMN_INTERVAL_BATTERY = 3,  // "Intval/Bat Lev"
    COLUMN_TX_LEVEL = 4,       // "TX Level"
    COLUMN_RSSI = 5,           // "RSSI"
    COLUMN_PACKET_COUNT = 6,   // "Packet Count"
    COLUMN_MARK = 7,           // "Rec"
};

constexpr int BEACON_COLUMN_COUNT = 8;

// Marks a text for the translation catalog where it is defined, without a
// toolkit: the catalog's extraction collects it, and each front end looks
// the text up (the window through its translations) where it shows it.
#define MORV_TRANSLATABLE(text) text

// The columns' headers, in display order: the same words in the window, the
// live table and the benchmarks.
inline constexpr const char* BEACON_COLUMN_HEADERS[BEACON_COLUMN_COUNT] = {
    MORV_TRANSLATABLE("Nbr"),          MORV_TRANSLATABLE("Name"),     MORV_TRANSLATABLE("Serial Number"),
    MORV_TRANSLATABLE("Intval/Bat Lev"), MORV_TRANSLATABLE("TX Level"), MORV_TRANSLATABLE("RSSI"),
    MORV_TRANSLATABLE("Packet Count"), MORV_TRANSLATABLE("Rec"),
};
// Columns 0 .. 6 can be sorted by; "Rec" cannot.
constexpr int SORTABLE_COLUMN_COUNT = 7;

struct RgbColour {
    uint8_t red;
    uint8_t green;
    uint8_t blue;

    friend bool operator==(const RgbColour&, const RgbColour&) = default;
};
