// Constants of the framed protocol spoken with the rf-dongle.
// A frame is: start byte, payload length N (1..255), N payload bytes, then a
// 15-bit checksum of the payload, high byte first.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t LINK_FRAME_START = 0xBE;
constexpr size_t LINK_FRAME_OVERHEAD = 4;  // start, length, two checksum bytes
constexpr size_t LINK_MAX_PAYLOAD = 255;
constexpr size_t LINK_MAX_FRAME = LINK_MAX_PAYLOAD + LINK_FRAME_OVERHEAD;  // 259
constexpr uint32_t LINK_CHECKSUM_MASK = 0x7FFF;
constexpr size_t RECEIVE_BUFFER_SIZE = 256;

// Frame types the dongle sends (payload byte 0).
constexpr uint8_t FRAME_ACK = 255;
constexpr uint8_t FRAME_BEACON_REPORT = 134;
constexpr uint8_t FRAME_MODULE_INFO = 135;
constexpr uint8_t FRAME_DEVICE_INFO = 0;

// Commands the program sends (payload byte 0).
constexpr uint8_t CMD_LINK_START = 0x0D;
constexpr uint8_t CMD_LINK_ENABLE = 0x2B;
constexpr uint8_t CMD_CONFIGURE_BEACON = 0x2D;

// Beacon report: the 19 bytes after the type byte of a FRAME_BEACON_REPORT.
constexpr size_t BEACON_REPORT_SIZE = 19;
constexpr size_t CONFIG_PAYLOAD_SIZE = 16;

// Module information: the firmware text is payload bytes 9..15.
constexpr size_t MODULE_TEXT_OFFSET = 9;
constexpr size_t MODULE_TEXT_LENGTH = 7;
constexpr size_t MODULE_INFO_MIN_PAYLOAD = MODULE_TEXT_OFFSET + MODULE_TEXT_LENGTH;  // 16

// Device information: 52 bytes of NUL-ended texts after the type byte; the
// fifth text is the device firmware version.
constexpr size_t DEVICE_INFO_TEXT_BYTES = 52;
constexpr size_t DEVICE_INFO_MIN_PAYLOAD = 1 + DEVICE_INFO_TEXT_BYTES;  // 53
constexpr int DEVICE_INFO_FIRMWARE_TEXT_INDEX = 4;  // counted from 0
constexpr size_t DEVICE_TEXT_MAX = 15;

// Command sending.
constexpr int LINK_COMMAND_ATTEMPTS = 3;
constexpr uint32_t LINK_ACK_TIMEOUT_MS = 2000;
