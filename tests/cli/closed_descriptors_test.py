#!/usr/bin/env python3
"""Every program started with standard input, output or error closed, as
`exec 1>&-` or a careless parent leaves it: nothing the program writes to a
closed stream may reach the dongle (or any file it opens later), and the
program behaves as with the stream closed (a write to closed standard
output is a write error, exit 5; closed standard error costs only the
messages).

Usage: closed_descriptors_test.py SCENES MORV MORV_DEMO WINDOW WINDOW_DEMO [TestCase ...]
  SCENES       morv-test-scenes (the simulated dongle's log tells what reached it)
  MORV         morv over the system's hidapi
  MORV_DEMO    morv-demo
  WINDOW       morv-configurator
  WINDOW_DEMO  morv-configurator-demo
The window cases need a display (DISPLAY); without one they are skipped.
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAMS = {}  # set from argv
RUN_TIMEOUT_S = 120
# How long a running program may take to open its first socket (the X
# display, the broker, the device monitor).
SETTLE_TIMEOUT_S = 60
FIRST_SERIAL = 100101


def closing(fds):
    """A preexec function that closes `fds` in the child, as `exec N>&-`."""
    def close():
        for fd in fds:
            try:
                os.close(fd)
            except OSError:
                pass
    return close


def read_log(path):
    if not os.path.exists(path):
        return {}
    counts = {}
    with open(path) as f:
        for line in f:
            words = line.split()
            if len(words) == 2 and words[1].isdigit():
                counts[words[0]] = int(words[1])
            elif words and words[0] == "frame":
                counts["frames"] = counts.get("frames", 0) + 1
    os.unlink(path)
    return counts


def free_port():
    """A port on 127.0.0.1 where nothing listens (a broker that is not there)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def scene_run(args, closed, scene="demo"):
    """morv-test-scenes with the descriptors `closed` closed; the streams
    left open are pipes. Returns (exit code, stdout, stderr, dongle log)."""
    log_path = tempfile.mktemp(prefix="morv-fd-log-")
    env = dict(os.environ, MORV_DEMO_SCENE=scene, MORV_DEMO_LOG=log_path, LC_ALL="C.UTF-8")
    out_r, out_w = os.pipe()
    err_r, err_w = os.pipe()
    with open(os.devnull, "rb") as devnull:
        proc = subprocess.Popen([PROGRAMS["scenes"]] + args, env=env, stdin=devnull, stdout=out_w, stderr=err_w,
                                preexec_fn=closing(closed))
    os.close(out_w)
    os.close(err_w)
    try:
        code = proc.wait(timeout=RUN_TIMEOUT_S)
    finally:
        if proc.poll() is None:
            proc.kill()
    with os.fdopen(out_r, "rb") as f:
        out = f.read().decode("utf-8", "replace")
    with os.fdopen(err_r, "rb") as f:
        err = f.read().decode("utf-8", "replace")
    return code, out, err, read_log(log_path)


def fd_targets(pid):
    """What each descriptor of a running process names (readlink of /proc)."""
    targets = {}
    try:
        for name in os.listdir(f"/proc/{pid}/fd"):
            try:
                targets[int(name)] = os.readlink(f"/proc/{pid}/fd/{name}")
            except OSError:
                pass
    except OSError:
        pass
    return targets


class ShortRunsTest(unittest.TestCase):
    """Commands that end by themselves, over the simulated dongle: what
    reached the dongle outside its frames is in the log (stray_bytes)."""

    def write_batch(self):
        f = tempfile.NamedTemporaryFile("w", suffix=".csv", delete=False)
        f.write("serial,name,interval,tx\n%d,HALL,10,0\n" % FIRST_SERIAL)
        f.close()
        self.addCleanup(os.unlink, f.name)
        return f.name

    def test_closed_standard_descriptors(self):
        batch = self.write_batch()
        # (arguments, descriptors closed, exit code, what the open streams show)
        cases = [
            (["monitor", "--format", "json", "--count", "3"], [1], 5, "write error"),
            (["monitor", "--format", "json", "--count", "3"], [0, 1, 2], 5, None),
            (["monitor", "--format", "json", "--count", "3"], [2], 0, "3 json lines"),
            (["monitor", "--format", "json", "--count", "3"], [0], 0, "3 json lines"),
            (["configure", "--from", batch], [2], 0, "sent"),
            (["configure", "--from", batch], [1, 2], None, "sent"),
            (["configure", str(FIRST_SERIAL), "--tx", "0"], [1], 5, "write error"),
            (["info"], [1, 2], 5, None),
            (["devices"], [0, 2], 0, "listed"),
        ]
        for args, closed, code, shows in cases:
            with self.subTest(args=args, closed=closed):
                got, out, err, log = scene_run(args, closed)
                self.assertIn("stray_bytes", log, (got, out, err))
                self.assertEqual(log["stray_bytes"], 0, "bytes went into the dongle's node")
                if code is not None:
                    self.assertEqual(got, code, (out, err))
                if shows == "write error":
                    self.assertIn("cannot write standard output", err)
                elif shows == "3 json lines":
                    lines = out.splitlines()
                    self.assertEqual(len(lines), 3, out)
                    for line in lines:
                        self.assertIn("serial", json.loads(line))
                elif shows == "sent":
                    self.assertEqual(log.get("frames", 0) >= 1, True, log)
                elif shows == "listed":
                    self.assertTrue(out.strip(), "devices listed nothing")

    def test_the_publisher_with_output_and_errors_closed(self):
        # No broker there: the publisher keeps trying and says so on standard
        # error, which is closed; --for ends it.
        got, out, err, log = scene_run(["publish", "--broker", "mqtt://127.0.0.1:%d" % free_port(), "--site", "fd",
                                        "--for", "3"], [1, 2])
        self.assertIn("stray_bytes", log, (got, out, err))
        self.assertEqual(log["stray_bytes"], 0, "bytes went into the dongle's node")


class RunningProgramsTest(unittest.TestCase):
    """Programs looked at while they run: once a library has opened a socket
    (the display, the broker, the device monitor), descriptors 0-2 that the
    parent closed must be held on /dev/null, not be that socket or a file."""

    def watch(self, argv, closed, env=None):
        proc = subprocess.Popen(argv, env=dict(os.environ, **(env or {})), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=closing(closed))
        self.addCleanup(self.stop, proc)
        deadline = time.monotonic() + SETTLE_TIMEOUT_S
        while time.monotonic() < deadline and proc.poll() is None:
            targets = fd_targets(proc.pid)
            if any(t.startswith("socket:") for t in targets.values()):
                return proc, targets
            time.sleep(0.05)
        self.fail(f"{argv[0]} opened no socket (exit {proc.poll()})")

    @staticmethod
    def stop(proc):
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def check_held(self, argv, closed, env=None):
        _, targets = self.watch(argv, closed, env)
        for fd in closed:
            self.assertEqual(targets.get(fd), "/dev/null", f"descriptor {fd} of {argv[0]}: {targets}")

    def test_morv_and_morv_demo_publish(self):
        for program in ("morv", "morv_demo"):
            for closed in ([1], [0, 1, 2]):
                with self.subTest(program=program, closed=closed):
                    self.check_held([PROGRAMS[program], "publish", "--broker",
                                     "mqtt://127.0.0.1:%d" % free_port(), "--site", "fd", "--for", "30"], closed)

    def test_the_window_and_its_demo(self):
        if not os.environ.get("DISPLAY"):
            self.skipTest("no display")
        home = tempfile.mkdtemp(prefix="morv-fd-home-")
        self.addCleanup(shutil.rmtree, home, True)
        env = {"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config")}
        for program in ("window", "window_demo"):
            for closed in ([2], [0, 1, 2]):
                with self.subTest(program=program, closed=closed):
                    self.check_held([PROGRAMS[program]], closed, env)


if __name__ == "__main__":
    names = ("scenes", "morv", "morv_demo", "window", "window_demo")
    for name, path in zip(names, sys.argv[1:6]):
        PROGRAMS[name] = path
    unittest.main(argv=[sys.argv[0]] + sys.argv[6:], verbosity=2)
