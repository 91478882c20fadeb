#include <atomic>
#include <cstring>
#include <mutex>

#include "link/link.h"
#include "link/link_state.h"

namespace {

enum ReceiverState { HUNT = 0, LENGTH = 1, PAYLOAD = 2, CHECKSUM_HIGH = 3, CHECKSUM_LOW = 4 };

// Owned by whichever reader feeds (the transport serialises readers).
struct Receiver {
    int state = HUNT;
    // Every byte of the frame in progress, start byte first, so that a false
    // start can be hunted through again.
    uint8_t raw[LINK_MAX_FRAME] = {};
    size_t raw_length = 0;
    uint8_t buffer[RECEIVE_BUFFER_SIZE] = {};
    uint8_t write_index = 0;
    uint8_t remaining = 0;
    unsigned length = 0;
    uint32_t sum = 0;
    uint32_t received_checksum = 0;
};

Receiver receiver;

std::atomic<BeaconReportSink*> report_sink{nullptr};

// The firmware texts are written by the reader and read by the GUI; the lock
// is a leaf: nothing else is ever taken while it is held.
std::mutex text_mutex;
char device_firmware_text[DEVICE_TEXT_MAX + 1] = {};
char module_firmware_text[MODULE_TEXT_LENGTH + 1] = {};

void store_module_text(const uint8_t* payload)
{
    std::lock_guard<std::mutex> guard(text_mutex);
    std::memcpy(module_firmware_text, payload + MODULE_TEXT_OFFSET, MODULE_TEXT_LENGTH);
    module_firmware_text[MODULE_TEXT_LENGTH] = 0;
}

// The fifth NUL-ended text of the 52 text bytes, cut to DEVICE_TEXT_MAX.
void store_device_text(const uint8_t* payload)
{
    char text[DEVICE_TEXT_MAX + 1] = {};
    int nuls = 0;
    size_t out = 0;
    for (size_t i = 1; i <= DEVICE_INFO_TEXT_BYTES; ++i) {
        const uint8_t b = payload[i];
        if (nuls == DEVICE_INFO_FIRMWARE_TEXT_INDEX) {
            if (b == 0 || out == DEVICE_TEXT_MAX)
                break;
            text[out++] = static_cast<char>(b);
        } else if (b == 0) {
            ++nuls;
        }
    }
    std::lock_guard<std::mutex> guard(text_mutex);
    std::memcpy(device_firmware_text, text, sizeof text);
}

// True when the frame was good (and dispatched); false for a false start.
bool end_of_frame()
{
    receiver.state = HUNT;
    receiver.received_checksum &= LINK_CHECKSUM_MASK;
    if (receiver.received_checksum != (receiver.sum & LINK_CHECKSUM_MASK))
        return false;
    link_dispatch_frame(receiver.buffer, receiver.length);
    return true;
}

// One byte through the state machine. False when it ended a frame whose
// checksum was wrong: receiver.raw then holds that false start's bytes.
bool take_byte(uint8_t byte)
{
    if (receiver.state != HUNT && receiver.raw_length < sizeof receiver.raw)
        receiver.raw[receiver.raw_length++] = byte;
    switch (receiver.state) {
    case HUNT:
        if (byte == LINK_FRAME_START) {
            receiver.state = LENGTH;
            receiver.raw[0] = byte;
            receiver.raw_length = 1;
        }
        break;
    case LENGTH:
        receiver.length = byte;
        receiver.remaining = byte;
        receiver.write_index = 0;
        receiver.sum = 0;
        receiver.received_checksum = 0;
        receiver.state = byte == 0 ? HUNT : PAYLOAD;
        break;
    case PAYLOAD:
        receiver.buffer[receiver.write_index++] = byte;
        receiver.sum += byte;
        if (--receiver.remaining == 0)
            receiver.state = CHECKSUM_HIGH;
        break;
    case CHECKSUM_HIGH:
        receiver.received_checksum = static_cast<uint32_t>(byte) << 8;
        receiver.state = CHECKSUM_LOW;
        break;
    default:
        receiver.received_checksum |= byte;
        return end_of_frame();
    }
    return true;
}

}  // namespace

void link_set_report_sink(BeaconReportSink* sink)
{
    report_sink.store(sink);
}

BeaconReportSink* link_report_sink()
{
    return report_sink.load();
}

void link_receiver_reset()
{
    receiver.state = HUNT;
}

namespace {

// Runs `count` bytes (at most LINK_MAX_FRAME + 1) through the state machine.
// Each false start gives back its bytes after the start byte, one fewer than
// it took, so they never outgrow one frame and the bytes that came in.
void take_bytes(const uint8_t* bytes, size_t count)
{
    uint8_t todo[LINK_MAX_FRAME + 1];
    std::memcpy(todo, bytes, count);
    size_t next = 0;
    while (next < count) {
        if (take_byte(todo[next++]))
            continue;
        uint8_t again[LINK_MAX_FRAME + 1];
        size_t n = 0;
        for (size_t i = 1; i < receiver.raw_length; ++i)
            again[n++] = receiver.raw[i];
        for (size_t i = next; i < count; ++i)
            again[n++] = todo[i];
        std::memcpy(todo, again, n);
        count = n;
        next = 0;
    }
}

}  // namespace

void link_receive_byte(uint8_t byte)
{
    take_bytes(&byte, 1);
}

uint32_t link_receiver_quiet_limit_ms()
{
    return receiver.state == HUNT ? 0 : LINK_FRAME_GAP_MS;
}

void link_receiver_line_quiet()
{
    // Every byte held came before the quiet time: a frame that the held
    // bytes still leave open after hunting through them is a false start
    // too, so go on until nothing is held.
    while (receiver.state != HUNT) {
        uint8_t held[LINK_MAX_FRAME];
        const size_t n = receiver.raw_length - 1;
        std::memcpy(held, receiver.raw + 1, n);
        receiver.state = HUNT;
        take_bytes(held, n);
    }
}

int link_dispatch_frame(const uint8_t* payload, size_t length)
{
    if (length == 0)
        return 0;
    switch (payload[0]) {
    case FRAME_ACK:
        link_note_ack();
        break;
    case FRAME_BEACON_REPORT:
        if (length >= 1 + BEACON_REPORT_SIZE) {
            uint8_t report[BEACON_REPORT_SIZE];
            std::memcpy(report, payload + 1, BEACON_REPORT_SIZE);
            if (BeaconReportSink* sink = report_sink.load())
                sink->PostBeaconReport(report);
        }
        break;
    case FRAME_MODULE_INFO:
        if (length >= MODULE_INFO_MIN_PAYLOAD)
            store_module_text(payload);
        break;
    case FRAME_DEVICE_INFO:
        if (length >= DEVICE_INFO_MIN_PAYLOAD)
            store_device_text(payload);
        break;
    default:
        break;
    }
    return 0;
}

std::string link_device_firmware_text()
{
    std::lock_guard<std::mutex> guard(text_mutex);
    return device_firmware_text;
}

std::string link_module_firmware_text()
{
    std::lock_guard<std::mutex> guard(text_mutex);
    return module_firmware_text;
}
