// The dongle as a USB HID device: its identity and the size of its reports.
// Plain constants, shared by the transport and the simulated dongle.
#pragma once

#include <cstddef>

// USB identity of the dongle.
constexpr unsigned short DONGLE_VENDOR_ID = 0x192C;
constexpr unsigned short DONGLE_PRODUCT_ID = 0x0006;

// HID reports: output reports carry the report id 0 and 64 stream bytes;
// input reports deliver 64 data bytes.
constexpr size_t HID_REPORT_SIZE = 65;
constexpr size_t HID_REPORT_DATA = 64;
