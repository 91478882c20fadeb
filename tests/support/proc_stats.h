// What Linux's /proc says of this process and its threads: for benchmarks
// and test programs, never for the shipped programs.
#pragma once

// A number field ("VmRSS", "Threads") of /proc/self/status; `missing` when
// the field is not there.
long proc_status_number(const char* field, long missing = -1);

// The same of one thread: /proc/self/task/TID/status.
long proc_thread_status_number(long tid, const char* field, long missing = -1);

// User and system time of one thread of this process in seconds; -1 when
// the system does not tell (no such thread, no /proc).
double proc_thread_cpu_s(long tid);
