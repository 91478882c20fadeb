// State shared by the link's own files (not part of the public interface).
#pragma once

#include "platform/platform.h"

class BeaconReportSink;

// One command in flight; also held by the connection thread during a step.
platform::RecursiveLock& link_mutex();

// Set by the dispatcher on an acknowledgement while a command waits.
platform::AutoResetEvent& link_ack_event();

// The receiver of beacon reports; null when none (before start, after stop).
void link_set_report_sink(BeaconReportSink* sink);

// Called by the dispatcher for every acknowledgement frame.
void link_note_ack();

// Connection thread, after each enumeration: it found `count` dongles.
void link_note_dongles_found(int count);
