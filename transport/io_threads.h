// The per-connection reader and writer threads and the single-frame write
// slot between command senders and the writer.
//
// Ownership and lifetimes:
// - device_io_mutex, reader_mutex and write_ready_event are created on first
//   use and live until the process ends.
// - The connection thread starts and stops both threads. A writer stop
//   always joins its thread; a reader stop joins within READER_STOP_WAIT_MS
//   or leaves a reader stuck in a read that ignores its time limit to end by
//   itself. Each thread holds a share of the connection it works on, so the
//   device is closed only after both have let go of it; the reader also
//   holds a share of its own control block, so nothing a left reader uses
//   is released under it (the rest is process-lifetime, see above).
// - reader_mutex guards every reader's stop flag and every call the reader
//   makes into the link (feeding bytes, telling of a quiet line or of a
//   failed read), so once a reader has been told to stop it reaches the link
//   no more: a left reader can neither feed the next connection's receiver
//   nor end that connection.
//
// Waiting: the writer sleeps on write_ready_event with no timeout (a frame or
// a stop wakes it); the reader waits in the device's read for at most
// HID_READ_WAIT_MS, so a stop is seen within that time. Only while the
// receiver holds a half-received frame does it wait the shorter time the
// receiver asks for (quiet_limit_ms), so an idle reader wakes no more often.
//
// Error contract: nothing throws; results as stated per function.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "transport/hid_transport.h"

constexpr size_t WRITE_SLOT_SIZE = 1024;

// What the threads tell the link: the receiver the reader feeds (one
// function per byte and one that puts it back into its hunting state), and
// the news that a read or write on the connection failed (called once per
// failing thread, on that thread).
struct ReceiverHooks {
    void (*receive_byte)(uint8_t byte);
    void (*reset)();
    void (*connection_failed)();
    // While the receiver holds part of a frame: how long the line may stay
    // quiet before it wants to hear of it through line_quiet; 0 while it
    // holds nothing. Either may be null (no quiet news).
    uint32_t (*quiet_limit_ms)() = nullptr;
    void (*line_quiet)() = nullptr;
};

// How long a reader stop waits for the reader to end: twice a read's wait,
// so a reader whose reads honour their time limit has long ended by then.
constexpr uint32_t READER_STOP_WAIT_MS = 2 * HID_READ_WAIT_MS;

// The lock around the write slot and every write on the device.
platform::Lock& device_io_mutex();

// Copies a frame into the write slot, replacing any frame still waiting, and
// wakes the writer. Returns the number of bytes taken: all of them, or 0 for
// a frame larger than the slot.
size_t writer_submit(const uint8_t* frame, size_t length);

// With device_io_mutex held: moves the waiting frame into `out` (at least
// WRITE_SLOT_SIZE bytes) and empties the slot. Returns its length, 0 if none.
size_t write_slot_take_locked(uint8_t* out);

// Starts a writer thread for `conn`. A frame left in the slot from an earlier
// connection is dropped first, so a new connection begins with its own
// commands. A failed write is reported through `connection_failed`. False
// when the thread could not be created.
bool writer_start(const HidConnectionPtr& conn, void (*connection_failed)());

// Asks the writer to end, wakes it and joins it: at once, or after the write
// in progress (the device's own write timeout bounds it). Returns 0.
int writer_stop();

// Starts a reader thread for `conn` feeding `hooks`; the receiver is reset
// before the first byte. A failed read is reported through
// hooks.connection_failed and ends the reader's reading. False when the
// thread could not be created.
bool reader_start(const HidConnectionPtr& conn, ReceiverHooks hooks);

// Asks the reader to end and joins it, within about HID_READ_WAIT_MS. A
// reader whose read has not come back within READER_STOP_WAIT_MS is left to
// end by itself, keeping the device open until it does (io_threads_active
// stays true until then). Either way nothing reaches the hooks once it has
// been asked. Returns 0.
int reader_stop();

// Waits until no reader is in the middle of feeding a report: every byte
// read so far has reached the receiver. A report is fed as a whole under
// reader_mutex, so a command that calls this before it starts listening
// cannot take duplicates of an earlier acknowledgement for its own.
void reader_barrier();

// True while a reader or writer thread still runs, a left reader included.
bool io_threads_active();
