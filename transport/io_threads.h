// The per-connection reader and writer threads and the single-frame write
// slot between command senders and the writer.
//
// Ownership and lifetimes:
// - device_io_mutex, reader_mutex and write_ready_event are created on first
//   use and live until the process ends (never destroyed, so a thread that
//   was left to finish by itself can still use them).
// - Each reader or writer thread holds its own control block and a share of
//   the connection it works on; the device is closed only after both have
//   let go of it.
// - reader_mutex guards every reader's stop flags and the feeding of bytes to
//   the receiver, so once a reader has been told to stop it feeds nothing
//   more, even if it has not ended yet.
//
// Error contract: nothing throws; results as stated per function.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "transport/hid_transport.h"

constexpr size_t WRITE_SLOT_SIZE = 1024;
constexpr uint32_t WRITER_WAKE_MS = 30;
constexpr uint32_t WRITER_STOP_PAUSE_MS = 100;
constexpr uint32_t READER_IDLE_PAUSE_MS = 50;
constexpr uint32_t READER_STOP_POLL_MS = 50;
constexpr int READER_STOP_POLLS = 20;
constexpr uint32_t READER_STOP_PAUSE_MS = 100;

// The receiver the reader feeds: one function per byte and one that puts it
// back into its hunting state.
struct ReceiverHooks {
    void (*receive_byte)(uint8_t byte);
    void (*reset)();
};

// The lock around the write slot and every read and write on the device.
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
// commands. False when the thread could not be created.
bool writer_start(const HidConnectionPtr& conn);

// Asks the writer to end, wakes it and pauses WRITER_STOP_PAUSE_MS. Returns 0.
int writer_stop();

// Starts a reader thread for `conn` feeding `hooks`; the receiver is reset
// before the first byte. Returns 0, or 1 when the thread could not be created.
int reader_start(const HidConnectionPtr& conn, ReceiverHooks hooks);

// Asks the reader to end and waits for it, at most about 1 s; a reader that
// has not ended by then is left to end by itself and feeds nothing more.
// Returns 0 after a final pause of READER_STOP_PAUSE_MS.
int reader_stop();

// Waits until no reader is in the middle of feeding a report: every byte
// read so far has reached the receiver. A report is fed as a whole under
// reader_mutex, so a command that calls this before it starts listening
// cannot take duplicates of an earlier acknowledgement for its own.
void reader_barrier();

// While quiesced no reader feeds any byte, whatever its state: set at
// shutdown so that nothing reaches the receiver's sink afterwards, cleared
// when the link starts.
void reader_set_quiesced(bool quiesced);

// True while a reader or writer thread (current or left behind) still runs.
bool io_threads_active();
