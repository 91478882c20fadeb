// The per-connection reader and writer threads and the single-frame write
// slot between command senders and the writer.
//
// Ownership and lifetimes:
// - device_io_mutex, reader_mutex and write_ready_event are created on first
//   use and live until the process ends.
// - The connection thread starts and stops both threads. A writer stop
//   always joins its thread; a reader stop joins within READER_STOP_WAIT_MS
//   or leaves a reader stuck in a read that ignores its time limit, which
//   the connection thread joins once it ends (reader_left_running). Only a
//   process that ends while that read still hangs ends without joining it. Each thread holds a share of the connection it works on, so the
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
    // The reader thread is over (its last act, stopped or not, and not
    // under any lock of ours). It may come long after the stop, from a
    // reader left behind; it must only wake someone. May be null.
    void (*reader_ended)() = nullptr;
};

// What a reader stop allows beyond the end of the read the reader is in (a
// busy machine's scheduling), or, between reads, for it to see the stop.
constexpr uint32_t READER_STOP_GRACE_MS = 200;
// The most a reader stop ever waits: a read's whole wait and the grace.
constexpr uint32_t READER_STOP_WAIT_MS = HID_READ_WAIT_MS + READER_STOP_GRACE_MS;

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
// thread could not be created, or while a reader left behind still runs.
bool reader_start(const HidConnectionPtr& conn, ReceiverHooks hooks);

// Asks the reader to end and joins it: it waits until the read the reader is
// in has had its time (HID_READ_WAIT_MS at most) and READER_STOP_GRACE_MS
// more. A reader whose read is past that is not waited for any longer: it is
// left behind (reader_left_running), keeping the device open until it ends
// (io_threads_active stays true until then). Either way nothing reaches the
// hooks once it has been asked. Returns 0.
int reader_stop();

// True while a reader left behind by a stop is still in its read. Once it
// has ended, the first call joins it and returns false. A new reader is not
// started while one is left (reader_start fails), so at most one is ever
// left. Connection thread only (the one that starts and stops readers).
bool reader_left_running();

// How long the current reader's read has been waiting in the device; 0
// when none waits (no reader, or between reads). A read that honours its
// time limit never waits longer than HID_READ_WAIT_MS. Any thread.
uint32_t reader_read_waiting_ms();

// Frames the writers have sent whole since the process started: a frame
// that went out can be told from one that never left the slot.
uint64_t writer_frames_written();

// Waits until no reader is in the middle of feeding a report: every byte
// read so far has reached the receiver. A report is fed as a whole under
// reader_mutex, so a command that calls this before it starts listening
// cannot take duplicates of an earlier acknowledgement for its own.
void reader_barrier();

// True while a reader or writer thread still runs, a left reader included.
bool io_threads_active();
