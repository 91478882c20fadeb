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
// Columns 0 .. 6 can be sorted by; "Rec" cannot.
constexpr int SORTABLE_COLUMN_COUNT = 7;

struct RgbColour {
    uint8_t red;
    uint8_t green;
    uint8_t blue;

    friend bool operator==(const RgbColour&, const RgbColour&) = default;
};
