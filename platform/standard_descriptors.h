// A program started with standard input, output or error closed (`exec
// 1>&-`, a service manager, a parent that closed everything) would hand
// the free number to the next file it opens: the dongle's device node, a
// results file. Every later write to "standard output" would then go into
// that file or device. Each program holds the three numbers first thing in
// main, before any library or toolkit opens a file.
#pragma once

namespace platform {

// Gives each of descriptors 0, 1 and 2 that is closed a stand-in on
// /dev/null, open in the direction the stream is not used in: standard
// input write-only, standard output and error read-only. A read of the
// closed input, or a write to the closed output, still fails with EBADF as
// the caller arranged, but no file the program opens later takes the
// number. The stand-ins are inherited by child processes like any standard
// descriptor. Open descriptors are left as they are. False when a closed
// one could not be held (nothing to open it on); the others are held then.
// Where the system has no such numbering (Windows) it does nothing.
bool hold_standard_descriptors();

}  // namespace platform
