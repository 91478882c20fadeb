#!/usr/bin/python3
"""Prints what the accessibility layer tells about a running program's
windows: one line per object, its role and its name, separated by a tab.

Usage: atspi_names.py PID [TIMEOUT_S]
Waits (up to TIMEOUT_S, default 10) until the program with that process id
has registered a window with a menu bar. Exit code 1 when it never does.
Needs a D-Bus session with the accessibility bus (dbus-run-session).
"""
import sys
import time

import pyatspi

POLL_S = 0.2


def objects(node, depth=0):
    yield node
    if depth > 30:
        return
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from objects(child, depth + 1)


def program_objects(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is None:
            continue
        try:
            if app.get_process_id() != pid:
                continue
            found = list(objects(app))
        except Exception:  # the program may be going away
            continue
        if any(o.getRoleName() == "menu bar" for o in found):
            return found
    return None


def main():
    pid = int(sys.argv[1])
    timeout_s = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    end = time.monotonic() + timeout_s
    while time.monotonic() < end:
        found = program_objects(pid)
        if found:
            for o in found:
                print(f"{o.getRoleName()}\t{o.name}")
            return 0
        time.sleep(POLL_S)
    print(f"no window of process {pid} within {timeout_s} s", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
