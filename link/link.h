// The dongle link: the one public header of the link layer.
//
// The link finds the rf-dongle, brings it up, keeps it connected, sends
// commands to it and hands every beacon report it hears to a sink. It knows
// nothing of any window: the front end implements BeaconReportSink. The
// front ends include this header alone of the link's (link_state.h is the
// link's own). Beneath it the link reads the transport's headers and the
// dongle's protocol (core/protocol/), never hidapi's: it lists dongles
// through the transport's list_dongles(). A command's end is a
// CommandOutcome (core/protocol/command_outcome.h), the value the
// configuration cycle counts too.
//
// Threads: link_start creates the connection thread, which in turn runs one
// reader and one writer thread per connection, the command thread for queued
// configure commands, and (where the system has them) a device notifier's
// thread. link_shutdown joins them all (a reader stuck in a read that never
// returns is joined by the connection thread once it ends, see
// link_shutdown; meanwhile the link stays in LINK_READER_STUCK and its status
// text says the dongle is silent). Beacon reports reach the sink
// on the reader thread, status news on the connection thread. Every other function
// here may be called from any thread unless its comment says otherwise.
//
// Lock order: link_mutex may be held while the transport's device_io_mutex
// or reader_mutex is taken, never the other way round; state_mutex is never
// held together with another lock.
//
// Locks held during the callbacks into a front end (see BeaconReportSink):
// - PostLinkStatus: none of the link's. The front end may take its own locks
//   there and hold them while it calls any function here.
// - PostBeaconReport: the transport's reader_mutex (it keeps a stopped
//   reader's bytes from ever reaching the sink). link_send_command,
//   link_configure_beacon and link_shutdown wait for that lock, so a front
//   end must not call them while holding a lock it also takes in
//   PostBeaconReport; every other function here takes only leaf locks and
//   may be called with it held.
// - CommandDone (link_queue_command): none of the link's.
//
// Error contract: nothing throws and nothing is logged. Results are integer
// codes with 0 for success, as each function states.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/protocol/command_outcome.h"
#include "core/protocol/configure_payload.h"
#include "core/protocol/protocol.h"

// Receives beacon reports on the reader thread, and the link's status on the
// connection thread. The implementation must only copy what it is given and
// queue it; `report` is valid only during the call. Which of the link's locks
// are held meanwhile: see "Locks held during the callbacks" above.
class BeaconReportSink {
public:
    virtual void PostBeaconReport(const uint8_t* report) = 0;
    // The value link_get_status() has now: once when the link starts and
    // after every change of it or of link_get_trouble().
    virtual void PostLinkStatus(unsigned status) { (void)status; }

protected:
    ~BeaconReportSink() = default;
};

// ---- Connection manager ------------------------------------------------

// States of the connection manager. The values are fixed.
enum LinkState : int {
    LINK_OPEN = 1,
    LINK_START_IO = 2,
    LINK_BRINGUP_1 = 3,
    LINK_RUNNING = 7,
    LINK_TEARDOWN = 8,
    LINK_ENUMERATE = 11,
    LINK_SELECT = 12,
    LINK_RESET = 13,
    LINK_BRINGUP_2 = 15,
    // A stopped reader is still in a read that does not come back: no new
    // connection until it has ended (the dongle unplugged, or its reads
    // back), so that no more than one reader and one open device are ever
    // left behind.
    LINK_READER_STUCK = 16,
};

// link_get_status()'s values besides the states' own (the values are fixed;
// "enumerating" shares its value with LINK_BRINGUP_1).
constexpr unsigned LINK_STATUS_CONNECTED = 0;
constexpr unsigned LINK_STATUS_ENUMERATING = 3;
constexpr unsigned LINK_STATUS_SELECTING = 4;
// A dongle that is listed but does not open is tried once a second, the
// three attempts of a round and the next round's alike: as calm as the
// pause before a bring-up, and quick enough for a busy dongle that becomes
// free. An arrival the system tells of is tried at once.
constexpr uint32_t LINK_OPEN_RETRY_MS = 1000;
constexpr uint32_t LINK_START_IO_PAUSE_MS = 1000;
// With no dongle: how often to look again where the system tells of no
// arrivals, and where it does (in case a notification went missing).
constexpr uint32_t LINK_ENUMERATE_POLL_MS = 500;
constexpr uint32_t LINK_ENUMERATE_SAFETY_MS = 10000;
// A dongle that is there but failed every open attempt is tried again after
// this pause, whether or not the system tells of arrivals: a busy dongle
// that becomes free again sends no news.
constexpr uint32_t LINK_OPEN_FAILED_PAUSE_MS = LINK_OPEN_RETRY_MS;
// A connected dongle whose read has not come back for three of a read's
// waits (HID_READ_WAIT_MS, the longest a read that honours its time limit
// takes) is silent: the connection cannot carry anything and is let go of.
constexpr uint32_t LINK_SILENT_AFTER_MS = 2100;
constexpr int LINK_OPEN_RETRIES = 2;  // after the first attempt: three in all
constexpr size_t LINK_MAX_DEVICES = 6;
constexpr size_t LINK_SERIAL_MAX = 19;

// Which dongle the link takes when several are plugged in: the one with
// this serial number, or the one at this device path (the one way to tell
// apart two that carry the same serial number). Both empty: the first one
// found, as with a single dongle. A dongle that does not match is never
// opened, so two programs, each with its own dongle, run side by side. Call
// before link_start; it holds until it is called again.
struct DongleChoice {
    std::wstring serial;
    std::string path;
};
void link_choose_dongle(const DongleChoice& choice);

// Starts the link; call once. `sink` receives every beacon report until
// link_shutdown returns. Always returns 0.
int link_start(BeaconReportSink* sink);

// Status for the status bar: LINK_STATUS_CONNECTED when connected
// (LINK_RUNNING), LINK_STATUS_ENUMERATING and LINK_STATUS_SELECTING in those
// states, otherwise the state's own value. Lock-free.
unsigned link_get_status();

// What keeps the link from the dongle, for the status bar. Lock-free.
enum LinkTrouble : int {
    LINK_TROUBLE_NONE = 0,       // connected (link_get_status() == 0)
    LINK_TROUBLE_NO_DONGLE,      // none found, or it went away before it opened
    LINK_TROUBLE_NO_PERMISSION,  // found, but this user may not open it
    LINK_TROUBLE_BRINGING_UP,    // opened, not (or no longer) running
    LINK_TROUBLE_OPEN_FAILED,    // found, but it cannot be opened (busy, I/O error, ...)
    // Listed, but its device node is not there (ENOENT, ENODEV, ENXIO): a
    // system or container without a udev daemon lists the device without
    // making its node.
    LINK_TROUBLE_NO_DEVICE_NODE,
    // Its reads do not come back (LINK_READER_STUCK), or did not for
    // LINK_SILENT_AFTER_MS while connected.
    LINK_TROUBLE_SILENT,
};
LinkTrouble link_get_trouble();

// The status text that the front ends show for the link as it is now (not
// translated): "Connected to rf-dongle", or "Not connected" followed by what
// keeps the link from the dongle and, where the user can help, what to do;
// for LINK_TROUBLE_OPEN_FAILED it names the system's reason, for
// LINK_TROUBLE_NO_DEVICE_NODE the node and the reason. Any thread; takes a
// leaf lock.
std::string link_status_text();
// The system's reason for the last failed open (strerror, in the C
// library's locale encoding); empty when there is none. Any thread.
std::string link_open_failure_reason();
// The device node of the dongle the link last tried to open (/dev/hidrawN);
// empty where the system names none. Any thread.
std::string link_open_failure_node();

// Stops the link: a command in progress ends at once (not acknowledged),
// queued commands end likewise, the connection thread stops the reader and
// writer threads and closes the dongle, and every thread is joined. Blocks
// at most as long as the read in progress may still wait (HID_READ_WAIT_MS,
// 0.7 s, and a grace of 0.2 s), or a write that the device holds up takes.
// A read already past its time limit (a backend that ignores it) is not
// waited for: that reader thread is left, keeps the device open until it
// ends, and reaches neither the receiver, the sink nor a later connection.
// A later link_start joins it once it ends and connects only then; the
// process can end without it (it holds its own shares of all it uses, and
// the locks it may take live as long as the process). So, unless a write is
// held up, it returns within about 1 s. After it returns nothing reaches
// the sink. Call once, after link_start.
void link_shutdown();

// Closes the open dongle, if any (connection thread only). The device is
// released once no read or write can still be running on it.
void link_close_device();

// ---- Commands ------------------------------------------------------------

// Wraps `length` payload bytes (only the low 8 bits of `length` count) into a
// frame and hands it to the writer. 0 when handed over; -1 when the frame
// could not be built (no memory, or an empty payload): nothing is sent then.
int link_send_frame(const uint8_t* payload, size_t length);

// Sends one command and waits for the dongle's acknowledgement: at most
// LINK_COMMAND_ATTEMPTS sends, LINK_ACK_TIMEOUT_MS apart. Holds link_mutex
// throughout, so only one command is in flight. Returns 0 when acknowledged,
// 1 when every attempt went unanswered or as soon as no answer can come: no
// connection is up, a read or write on it failed, or the link is shutting
// down. An acknowledgement that arrived while no command was waiting never
// satisfies this one.
int link_send_command(const uint8_t* payload, size_t length);

// Sends a beacon its name, interval and TX level (the configure command),
// addressed by its serial number. Blocks up to the command's attempts (see
// link_send_command). True when the dongle acknowledged.
bool link_configure_beacon(const BeaconSettings& settings);
// How a queued command ended: true when acknowledged. Called exactly once per
// queued command: on the link's command thread, or on the caller's thread
// when the link is not running. It must only pass the news on (queue an
// event) and never call back into the link.
using CommandDone = std::function<void(bool acknowledged)>;

// As CommandDone, with the outcome (core/protocol/command_outcome.h).
using CommandEnded = std::function<void(CommandOutcome outcome)>;

// The operator's commands go ahead of the configuration cycle's.
enum class CommandPriority { CYCLE, OPERATOR };

// Queues a command (the payload is copied) for the link's command thread and
// returns at once; the thread sends it with link_send_command. Commands are
// sent one at a time, operator commands first, each kind in the order
// queued. Commands still queued when link_shutdown runs end with false
// before it returns.
void link_queue_command(const uint8_t* payload, size_t length, CommandPriority priority, CommandDone done);
// The same, told how the command ended; commands still queued at
// link_shutdown, or queued while the link is not running, end NOT_SENT.
void link_queue_command(const uint8_t* payload, size_t length, CommandPriority priority, CommandEnded ended);

// ---- Receiver ------------------------------------------------------------

// Feeds one received byte to the frame receiver (reader thread only).
void link_receive_byte(uint8_t byte);

// Puts the frame receiver back into its hunting state; a half-received frame
// is dropped (called when a reader starts, before it feeds). A frame whose
// checksum is wrong is taken for a false start: the receiver hunts again from
// the byte after its start byte, so no valid frame behind noise is lost.
void link_receiver_reset();

// The dongle sends a frame in one or two input reports back to back (a few
// USB polling intervals of a few ms at most), so a frame still open this long
// after its last byte came is a false start: noise with a start byte in it
// whose length byte promises more than will come. Short enough that an
// acknowledgement behind the noise still answers its command in time; long
// enough for a busy host, whose late reads only find the reports waiting.
constexpr uint32_t LINK_FRAME_GAP_MS = 50;

// LINK_FRAME_GAP_MS while the receiver holds part of a frame, 0 while it
// holds nothing (reader thread only): how long the line may stay quiet
// before the reader calls link_receiver_line_quiet.
uint32_t link_receiver_quiet_limit_ms();

// The line was quiet for link_receiver_quiet_limit_ms() (reader thread only):
// the open frame is dropped as a false start and its bytes after the start
// byte are hunted through again, as after a wrong checksum. Frames found
// there are dispatched; whatever they leave open is dropped likewise.
void link_receiver_line_quiet();

// Acts on one received frame's payload (type byte first). Frames shorter than
// their type needs are dropped. Always returns 0.
int link_dispatch_frame(const uint8_t* payload, size_t length);

// The latest firmware texts the dongle reported (byte texts, empty until the
// first information frame). Safe from any thread; never half written.
std::string link_device_firmware_text();
std::string link_module_firmware_text();
