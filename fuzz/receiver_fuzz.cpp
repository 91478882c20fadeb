// Any byte stream from the dongle, fed byte by byte to the frame receiver and
// through it to the dispatcher, against a second reading of the same stream
// done here in one pass over the whole buffer. Checked for every input:
// - the sink gets exactly the beacon reports of the valid report frames, in
//   order, each of its 19 bytes (the sink reads them all, so a shorter
//   buffer is an ASan report);
// - the firmware texts are those of the last valid information frames, at
//   most 15 and 7 characters, with no NUL inside, and the About text built
//   from them holds them;
// - a frame with a wrong checksum is a false start: the hunt goes on from
//   the byte after its start byte;
// - acknowledgements that no command waits for leave the event unset.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "core/table/about_text.h"
#include "link/link.h"
#include "link/link_state.h"

namespace {

using Report = std::array<uint8_t, BEACON_REPORT_SIZE>;

class RecordingSink final : public BeaconReportSink {
public:
    void PostBeaconReport(const uint8_t* report) override
    {
        Report copy;
        std::memcpy(copy.data(), report, copy.size());
        reports.push_back(copy);
    }

    std::vector<Report> reports;
};

RecordingSink sink;

struct Expected {
    std::vector<Report> reports;
    std::string device_text;
    std::string module_text;
};

// The fifth of the NUL-ended texts in payload bytes 1 .. 52, cut to what the
// device text holds.
std::string fifth_text(const uint8_t* payload)
{
    size_t at = 1;
    int nuls = 0;
    while (at <= DEVICE_INFO_TEXT_BYTES && nuls < DEVICE_INFO_FIRMWARE_TEXT_INDEX) {
        if (payload[at] == 0)
            ++nuls;
        ++at;
    }
    std::string text;
    if (nuls < DEVICE_INFO_FIRMWARE_TEXT_INDEX)
        return text;
    while (at <= DEVICE_INFO_TEXT_BYTES && payload[at] != 0 && text.size() < DEVICE_TEXT_MAX)
        text.push_back(static_cast<char>(payload[at++]));
    return text;
}

void expect_frame(const uint8_t* payload, size_t length, Expected& expected)
{
    switch (payload[0]) {
    case FRAME_BEACON_REPORT:
        if (length >= 1 + BEACON_REPORT_SIZE) {
            Report report;
            std::memcpy(report.data(), payload + 1, report.size());
            expected.reports.push_back(report);
        }
        break;
    case FRAME_MODULE_INFO:
        if (length >= MODULE_INFO_MIN_PAYLOAD) {
            const char* text = reinterpret_cast<const char*>(payload + MODULE_TEXT_OFFSET);
            expected.module_text.assign(text, strnlen(text, MODULE_TEXT_LENGTH));
        }
        break;
    case FRAME_DEVICE_INFO:
        if (length >= DEVICE_INFO_MIN_PAYLOAD)
            expected.device_text = fifth_text(payload);
        break;
    default:
        break;
    }
}

// The frames of the whole stream: hunt for the start byte, then length,
// payload and checksum; a frame cut off by the end of the input is not
// received (nor anything behind its start byte), the bytes of a good frame
// are never searched again, and a bad one is searched from its second byte.
void expect_stream(const uint8_t* data, size_t size, Expected& expected)
{
    size_t at = 0;
    while (at < size) {
        if (data[at] != LINK_FRAME_START) {
            ++at;
            continue;
        }
        if (at + 1 >= size)
            return;
        const size_t length = data[at + 1];
        if (length == 0) {
            at += 2;
            continue;
        }
        if (at + length + LINK_FRAME_OVERHEAD > size)
            return;
        const uint8_t* payload = data + at + 2;
        uint32_t sum = 0;
        for (size_t k = 0; k < length; ++k)
            sum += payload[k];
        const uint32_t received = (static_cast<uint32_t>(payload[length]) << 8 | payload[length + 1]) & LINK_CHECKSUM_MASK;
        if (received != (sum & LINK_CHECKSUM_MASK)) {
            at += 1;  // a false start: hunt again from the byte after it
            continue;
        }
        expect_frame(payload, length, expected);
        at += length + LINK_FRAME_OVERHEAD;
    }
}

bool holds(const std::wstring& text, const std::string& bytes)
{
    std::wstring wide;
    for (const char c : bytes)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return text.find(wide) != std::wstring::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The texts outlive a connection, so they carry over from the last input.
    Expected expected{{}, link_device_firmware_text(), link_module_firmware_text()};
    expect_stream(data, size, expected);

    link_set_report_sink(&sink);
    sink.reports.clear();
    link_receiver_reset();  // a new connection's reader starts hunting
    for (size_t i = 0; i < size; ++i)
        link_receive_byte(data[i]);

    FUZZ_CHECK(sink.reports == expected.reports);

    const std::string device = link_device_firmware_text();
    const std::string module = link_module_firmware_text();
    FUZZ_CHECK(device.size() <= DEVICE_TEXT_MAX && device.find('\0') == std::string::npos);
    FUZZ_CHECK(module.size() <= MODULE_TEXT_LENGTH && module.find('\0') == std::string::npos);
    FUZZ_CHECK(device == expected.device_text);
    FUZZ_CHECK(module == expected.module_text);

    const std::wstring about = about_message(device, module);
    FUZZ_CHECK(about.rfind(ABOUT_PROGRAM_LINE, 0) == 0);
    FUZZ_CHECK(holds(about, device));
    // The module text is shown with its third character replaced.
    FUZZ_CHECK(holds(about, module.substr(0, 2)));

    // No command waits here: acknowledgements must leave nothing behind for
    // the next one.
    FUZZ_CHECK(!link_ack_pending());
    return 0;
}
