// The per-connection reader and writer threads and the single-frame write
// slot between command senders and the writer.
//
// Ownership and lifetimes:
// - device_io_mutex, reader_mutex and write_ready_event are created on first
//   use and live until the process ends.
// - The connection thread starts and stops both threads; a stop always joins
//   its thread. Each thread holds a share of the connection it works on, and
//   the device is closed only after both have let go of it.
// - reader_mutex guards every reader's stop flag and the feeding of bytes to
//   the receiver, so once a reader has been told to stop it feeds nothing
//   more.
//
// Waiting: the writer sleeps on write_ready_event with no timeout (a frame or
// a stop wakes it); the reader waits in the device's read for at most
// HID_READ_WAIT_MS, so a stop is seen within that time.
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
};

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
// hooks.connection_failed and ends the reader's reading. Returns 0, or 1 when
// the thread could not be created.
int reader_start(const HidConnectionPtr& conn, ReceiverHooks hooks);

// Asks the reader to end and joins it, within about HID_READ_WAIT_MS. No byte
// is fed once it has been asked. Returns 0.
int reader_stop();

// Waits until no reader is in the middle of feeding a report: every byte
// read so far has reached the receiver. A report is fed as a whole under
// reader_mutex, so a command that calls this before it starts listening
// cannot take duplicates of an earlier acknowledgement for its own.
void reader_barrier();

// True while a reader or writer thread still runs.
bool io_threads_active();
