// State shared by the link's own files (not part of the public interface).
#pragma once

#include <string>

#include "platform/platform.h"

class BeaconReportSink;

// One command in flight; also held by the connection thread during a step.
platform::RecursiveLock& link_mutex();

// The receiver of beacon reports and status news; null when none (before
// start, after stop).
void link_set_report_sink(BeaconReportSink* sink);
BeaconReportSink* link_report_sink();

// Called by the dispatcher for every acknowledgement frame.
void link_note_ack();
// True when an acknowledgement waits to be taken by a command (only ever
// while one waits).
bool link_ack_pending();

// Whether a command sent now could be answered: the connection thread says
// so once a connection's reader and writer run, and takes it back when it
// tears them down. A failed read or write, or the link's shutdown, takes it
// back at once and ends a command that waits. A leaf lock guards it.
void link_set_io_up(bool up);
void link_note_io_failed();
// The current reader's read has not come back for LINK_SILENT_AFTER_MS:
// nothing the dongle sends can arrive. Any thread; lock-free.
bool link_reader_silent();
// From link_shutdown on, no command can be answered; cleared by link_start.
void link_set_quitting(bool quitting);

// The queue of configure commands and its thread (command_queue.cpp).
void link_command_queue_start();
void link_command_queue_stop();

// Connection thread, after each enumeration: it found `count` dongles.
void link_note_dongles_found(int count);
// Connection thread, before each open: the device node it opens (empty
// where the system names none).
void link_note_open_node(const std::string& node);
