#!/usr/bin/env python3
"""Runs the shipped morv-demo as a user would and checks what it prints,
what it writes and how it exits. The simulated dongle's own log
(MORV_DEMO_LOG) shows what reached the dongle.

Usage: cli_test.py MORV_DEMO [TestCase ...]
"""
import csv
import errno
import fcntl
import io
import json
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

MORV = None  # set from argv

# The demo scene's beacons (sim/demo_scene.h).
FIRST_SERIAL = 100101      # interval, every 4 s, "BEACON01"
LATIN1_SERIAL = 100102     # "Küche"
UNNAMED_SERIAL = 100103    # eight 0xFF name bytes
BATTERY_SERIAL = 100104    # battery reports
EMPTY_BATTERY_SERIAL = 100107
HOSTILE_SERIAL = 100199     # MORV_DEMO_SCENE=hostile: named ESC [ 2 J ESC [ H
TITLE_SERIAL = 100198       # ... named ESC ] 0 ; PWN BEL (sets a terminal's title)
C1_SERIAL = 100197          # ... named 0x9B (the one-byte CSI) "31mC1"
FORMULA_SERIAL = 100196     # ... named =1+2
TITLE_NAME = "\x1b]0;PWN\x07"
C1_NAME = "\x9b31mC1"
SECOND_DONGLE = "DEMO-0002"  # MORV_DEMO_SCENE=two-dongles: hears WING_SERIAL only
WING_SERIAL = 200201
CONFIGURE = "2d"
REPLACEMENT = "\ufffd"
ESCAPE_RE = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")

TIME_RE = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$")
# Generous: connecting, a beacon's 4-20 s rhythm, the link's 1-11 s stop.
RUN_TIMEOUT_S = 120


def demo_env(scene, log_path, extra_env=None):
    env = dict(os.environ, MORV_DEMO_SCENE=scene, MORV_DEMO_LOG=log_path, LC_ALL="C.UTF-8")
    env.update(extra_env or {})
    return env


class Run:
    """One run of morv-demo with pipes; `stdin` bytes go to its standard input,
    `stdout` may be a file to write to instead of a pipe."""

    def __init__(self, args, scene="demo", extra_env=None, stdin=None, stdout=None):
        self.log_path = tempfile.mktemp(prefix="morv-demo-log-")
        env = demo_env(scene, self.log_path, extra_env)
        proc = subprocess.run([MORV] + args, env=env, input=stdin, stdout=stdout or subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=RUN_TIMEOUT_S)
        self.code = proc.returncode
        self.raw_out = proc.stdout or b""
        self.out = self.raw_out.decode("utf-8", "replace")
        self.err = proc.stderr.decode("utf-8", "replace")
        self.log = read_log(self.log_path)

    def frames(self, command=None):
        frames = [line.split()[1:] for line in self.log if line.startswith("frame")]
        return [f for f in frames if command is None or (f and f[0] == command)]

    def __repr__(self):
        return f"exit {self.code}\nstdout:\n{self.out}\nstderr:\n{self.err}"


def read_log(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        lines = f.read().splitlines()
    os.unlink(path)
    return lines


class TerminalRun(Run):
    """morv-demo with its standard output on a pseudo-terminal of the given
    size; standard error stays a pipe. `resize` = (after_s, columns, rows)
    changes the size and sends SIGWINCH, as a terminal's resize does."""

    def __init__(self, args, scene="demo", extra_env=None, columns=80, rows=24, resize=None, err_on_terminal=False):
        self.log_path = tempfile.mktemp(prefix="morv-demo-log-")
        env = demo_env(scene, self.log_path, dict({"TERM": "xterm"}, **(extra_env or {})))
        master, slave = pty.openpty()
        set_size(slave, columns, rows)
        proc = subprocess.Popen([MORV] + args, env=env, stdin=subprocess.DEVNULL, stdout=slave,
                                stderr=slave if err_on_terminal else subprocess.PIPE)
        os.close(slave)
        self.resized_at = None

        def resize_when_due(elapsed, chunks):
            if resize and self.resized_at is None and elapsed >= resize[0]:
                set_size(master, resize[1], resize[2])
                proc.send_signal(signal.SIGWINCH)
                self.resized_at = sum(len(c) for c in chunks)

        self.raw_out = read_terminal(master, proc, resize_when_due)
        self.code = proc.wait()
        self.out = self.raw_out.decode("utf-8", "replace")
        self.err = ""
        if proc.stderr:
            self.err = proc.stderr.read().decode("utf-8", "replace")
            proc.stderr.close()
        self.log = read_log(self.log_path)

    def frames(self, command=None):
        return Run.frames(self, command)

    def screens(self):
        """The table as drawn each time: the text after each cursor-home,
        without escape sequences, as lines."""
        return split_screens(self.out)


def read_terminal(master, proc, each_round=None):
    """Everything sent to the pseudo-terminal `master` until every writer has
    closed it or `proc` has ended (bounded by RUN_TIMEOUT_S); closes
    `master`. `each_round(elapsed_s, chunks)` runs before each wait."""
    started = time.monotonic()
    chunks = []
    while True:
        if each_round:
            each_round(time.monotonic() - started, chunks)
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                data = os.read(master, 65536)
            except OSError:  # every writer has closed the terminal
                data = b""
            if not data:
                break
            chunks.append(data)
        elif proc.poll() is not None:
            break
        if time.monotonic() - started > RUN_TIMEOUT_S:
            proc.kill()
            raise AssertionError("morv-demo did not end")
    os.close(master)
    return b"".join(chunks)


def split_screens(text):
    # What follows the alternate screen's end is the final table, printed whole.
    drawn = text.split("\x1b[?1049l")[0]
    return [ESCAPE_RE.sub("", part).replace("\r", "").split("\n") for part in drawn.split("\x1b[H")[1:]]


def set_size(fd, columns, rows):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


class TeeRun(Run):
    """`morv ARGS | tee FILE` as a user types it on a terminal (a
    pseudo-terminal here): morv's standard output is a pipe into tee, its
    standard error and tee's output are the terminal. `out` is everything
    the terminal was sent, `tee_file` what tee wrote; the exit is morv's."""

    def __init__(self, args, scene="demo"):
        self.log_path = tempfile.mktemp(prefix="morv-demo-log-")
        tee_path = tempfile.mktemp(prefix="morv-tee-")
        env = demo_env(scene, self.log_path, {"TERM": "xterm", "TEE_FILE": tee_path})
        master, slave = pty.openpty()
        proc = subprocess.Popen(["bash", "-c", 'set -o pipefail; "$@" | tee "$TEE_FILE"', "bash", MORV] + args,
                                env=env, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave)
        os.close(slave)
        self.raw_out = read_terminal(master, proc)
        self.code = proc.wait()
        self.out = self.raw_out.decode("utf-8", "replace")
        self.err = ""
        with open(tee_path, "rb") as f:
            self.tee_file = f.read()
        os.unlink(tee_path)
        self.log = read_log(self.log_path)


def terminal_controls(raw):
    """The characters of terminal output that a terminal acts on, other than
    line ends and tabs; bytes that are not UTF-8 count too (a terminal in
    ISO 8859-1 takes 0x9B as CSI)."""
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as error:
        return [f"not UTF-8 at {error.start}: {raw[error.start:error.start + 8]!r}"]
    return [c for c in text if (ord(c) < 0x20 and c not in "\r\n\t") or 0x7F <= ord(c) <= 0x9F]


def write_temp(test, data, suffix=".csv"):
    """A file with `data` (bytes) that is removed after the test."""
    f = tempfile.NamedTemporaryFile("wb", suffix=suffix, delete=False)
    f.write(data)
    f.close()
    test.addCleanup(os.unlink, f.name)
    return f.name


def configure_payload(serial, name, interval, tx):
    """The configure command's bytes, written out here, not taken from the code."""
    name_bytes = name.encode("latin-1").ljust(8, b"\0")
    payload = bytes([0x2D]) + name_bytes + interval.to_bytes(2, "big") + serial.to_bytes(4, "big") + \
        (tx & 0xFF).to_bytes(1, "big")
    return [f"{b:02x}" for b in payload]


class DevicesTest(unittest.TestCase):
    def test_lists_the_dongle_and_says_it_opens(self):
        run = Run(["devices"])
        self.assertEqual(0, run.code, run)
        self.assertRegex(run.out, r"serial DEMO-0001\s+can be opened")

    def test_exit_codes_for_no_dongle_and_no_permission(self):
        none = Run(["devices"], scene="none")
        self.assertEqual(3, none.code, none)
        self.assertIn("no dongle", none.err)
        denied = Run(["devices"], scene="no-permission")
        self.assertEqual(4, denied.code, denied)
        self.assertIn("no permission", denied.out)
        self.assertIn("69-morv-dongle.rules", denied.out)

    def test_other_subcommands_give_the_same_codes_and_send_nothing(self):
        for scene, code in (("none", 3), ("no-permission", 4)):
            for args in (["info"], ["monitor", "--count", "1"], ["configure", str(FIRST_SERIAL), "--tx", "0"]):
                with self.subTest(scene=scene, args=args):
                    run = Run(args, scene=scene)
                    self.assertEqual(code, run.code, run)
                    self.assertEqual([], run.frames(CONFIGURE))
                    if code == 4:
                        self.assertIn("69-morv-dongle.rules", run.err)


    def test_a_dongle_that_cannot_be_opened_is_named_with_the_reason(self):
        busy = os.strerror(errno.EBUSY)
        devices = Run(["devices"], scene="busy")
        self.assertEqual(3, devices.code, devices)
        self.assertRegex(devices.out, r"serial DEMO-0001\s+cannot be opened \(" + re.escape(busy) + r"\)")
        for args in (["info"], ["monitor", "--count", "1"]):
            with self.subTest(args=args):
                run = Run(args, scene="busy")
                self.assertEqual(3, run.code, run)
                self.assertIn("cannot be opened: " + busy, run.err)
                self.assertNotIn("plug in", run.err)


class DongleChoiceTest(unittest.TestCase):
    """A gateway with two dongles (scene two-dongles): --dongle picks one by
    serial number or path; long-running commands refuse to guess."""

    def second_dongle_path(self):
        run = Run(["devices"], scene="two-dongles")
        self.assertEqual(0, run.code, run)
        lines = [line.split("\t") for line in run.out.splitlines()]
        self.assertEqual(["serial DEMO-0001", "serial " + SECOND_DONGLE], [line[1] for line in lines], run)
        return lines[1][0]

    def serials_heard(self, run):
        return {json.loads(line)["serial"] for line in run.out.splitlines()}

    def test_long_running_commands_refuse_to_guess_and_name_both(self):
        for args in (["monitor", "--count", "1"],
                     ["publish", "--broker", "mqtt://127.0.0.1:1", "--site", "two", "--for", "5"]):
            with self.subTest(args=args[0]):
                run = Run(args, scene="two-dongles")
                self.assertEqual(2, run.code, run)
                self.assertIn("2 dongles are plugged in", run.err)
                self.assertIn("DEMO-0001 at ", run.err)
                self.assertIn(SECOND_DONGLE + " at ", run.err)
                self.assertIn("--dongle", run.err)
                self.assertEqual("", run.out)
                self.assertEqual([], run.frames())

    def test_the_chosen_dongle_is_used_by_serial_or_by_path(self):
        path = self.second_dongle_path()
        for choice in (SECOND_DONGLE, path):
            with self.subTest(choice=choice):
                run = Run(["monitor", "--format", "json", "--count", "3", "--dongle", choice], scene="two-dongles")
                self.assertEqual(0, run.code, run)
                self.assertEqual({WING_SERIAL}, self.serials_heard(run))
                self.assertEqual([], run.frames(), "the first dongle is never brought up")
        first = Run(["monitor", "--format", "json", "--count", "3", "--serial", str(FIRST_SERIAL),
                     "--dongle", "DEMO-0001"], scene="two-dongles")
        self.assertEqual(0, first.code, first)
        self.assertEqual({FIRST_SERIAL}, self.serials_heard(first))

    def test_configure_goes_through_the_chosen_dongle(self):
        run = Run(["configure", str(WING_SERIAL), "--tx", "0", "--dongle", SECOND_DONGLE], scene="two-dongles")
        self.assertEqual(0, run.code, run)
        second = [line.split()[1:] for line in run.log if line.startswith("second_frame")]
        self.assertEqual([configure_payload(WING_SERIAL, "WING", 4, 0)], [f for f in second if f[0] == CONFIGURE])
        self.assertEqual([], run.frames(CONFIGURE))

    def test_a_brief_command_without_a_choice_says_which_it_used(self):
        run = Run(["info"], scene="two-dongles")
        self.assertEqual(0, run.code, run)
        self.assertIn("2 dongles are plugged in; using DEMO-0001 at ", run.err)
        self.assertIn("(serial DEMO-0001)", run.out)

    def test_devices_shows_the_chosen_one_only(self):
        run = Run(["devices", "--dongle", SECOND_DONGLE], scene="two-dongles")
        self.assertEqual(0, run.code, run)
        self.assertEqual(1, len(run.out.splitlines()), run)
        self.assertIn("serial " + SECOND_DONGLE, run.out)

    def test_a_dongle_not_plugged_in_is_refused_and_nothing_is_sent(self):
        for args in (["info"], ["monitor", "--count", "1"], ["devices"],
                     ["configure", str(WING_SERIAL), "--tx", "0"]):
            with self.subTest(args=args[0]):
                run = Run(args + ["--dongle", "NOPE-9"], scene="two-dongles")
                self.assertEqual(3, run.code, run)
                self.assertIn("no dongle NOPE-9 is plugged in", run.err)
                self.assertIn(SECOND_DONGLE, run.err)
                self.assertEqual([], run.frames())
                self.assertEqual([], [line for line in run.log if line.startswith("second_frame")])
        empty = Run(["monitor", "--count", "1", "--dongle", ""], scene="two-dongles")
        self.assertEqual(2, empty.code, empty)
        self.assertIn("--dongle needs a serial number or a device path", empty.err)


def log_count(run, name):
    """A count from the simulated dongle's log ("open_attempts 2")."""
    for line in run.log:
        words = line.split()
        if len(words) == 2 and words[0] == name:
            return int(words[1])
    raise AssertionError(f"no {name} in the dongle's log: {run.log}")


class DongleLeftAloneTest(unittest.TestCase):
    """A dongle that is not chosen is never opened, not even to see whether
    it could be (scene two-dongles; the log counts each dongle's opens)."""

    def test_only_the_chosen_dongle_is_opened(self):
        broker = ["--broker", "mqtt://127.0.0.1:1", "--site", "two", "--for", "3"]
        first, second = "open_attempts", "second_open_attempts"
        # (arguments, the dongle that may be opened or None, exit code)
        cases = [
            (["monitor", "--count", "1", "--dongle", SECOND_DONGLE], second, 0),
            (["monitor", "--count", "1", "--serial", str(FIRST_SERIAL), "--dongle", "DEMO-0001"], first, 0),
            (["publish", "--dongle", SECOND_DONGLE] + broker, second, 0),
            (["publish"] + broker, None, 2),
            (["monitor", "--count", "1"], None, 2),
            (["info", "--dongle", SECOND_DONGLE], second, 0),
            (["devices", "--dongle", SECOND_DONGLE], second, 0),
            (["configure", str(WING_SERIAL), "--tx", "0", "--dongle", SECOND_DONGLE], second, 0),
            (["info"], first, 0),
            (["info", "--dongle", "NOPE-9"], None, 3),
            (["publish", "--dongle", "NOPE-9"] + broker, None, 0),
        ]
        for args, opened, code in cases:
            with self.subTest(args=args):
                run = Run(args, scene="two-dongles")
                self.assertEqual(code, run.code, run)
                for counter in (first, second):
                    if counter != opened:
                        self.assertEqual(0, log_count(run, counter), f"{counter}: {run}")
                if opened:
                    self.assertGreater(log_count(run, opened), 0, run)

    def test_a_wrong_dongle_names_the_one_wanted_and_those_present(self):
        for args, code, ending in ((["info"], 3, "see morv devices"),
                                   (["monitor", "--count", "1"], 3, "see morv devices"),
                                   (["publish", "--broker", "mqtt://127.0.0.1:1", "--site", "two", "--for", "2"], 0,
                                    "waiting for it")):
            for wanted, kind in (("NOPE-9", "the serial number"), ("/dev/hidraw-none", "the device")):
                with self.subTest(args=args[0], wanted=wanted):
                    run = Run(args + ["--dongle", wanted], scene="two-dongles")
                    self.assertEqual(code, run.code, run)
                    self.assertIn(f"no dongle {wanted} is plugged in (--dongle wants {kind} {wanted}; present: "
                                  f"DEMO-0001 at ", run.err)
                    self.assertIn(f", {SECOND_DONGLE} at ", run.err)
                    self.assertIn(ending, run.err)
                    # Said once, in the subcommand's words: no second, generic line.
                    self.assertNotIn("no dongle found", run.err)
                    self.assertEqual([], run.frames())
        none = Run(["info", "--dongle", "NOPE-9"], scene="none")
        self.assertEqual(3, none.code, none)
        self.assertIn("--dongle wants the serial number NOPE-9; no dongle is present", none.err)


# Phrases of the argument parser itself, which never reach the user.
PARSER_PHRASES = ("At Most", "At Least", "The following argument", "not expected:", "required TEXT", " TEXT",
                  "is required", "Could not convert", "not in {", "File does not exist", "A subcommand is required",
                  "ArgumentMismatch", "ExtrasError")


class UsageWordsTest(unittest.TestCase):
    """Bad arguments and bad options-file lines are told in the tool's own
    words (a file's line named), exit 2, and nothing reaches the dongle."""

    def options_file(self, lines):
        return write_temp(self, ("\n".join(lines) + "\n").encode(), suffix=".conf")

    def test_bad_arguments_and_options_file_lines(self):
        # (arguments, options-file lines or None, the message; FILE stands for the file's path)
        cases = [
            (["monitor", "--bogus=1"], None, "morv monitor: --bogus is not an option of morv monitor"),
            (["monitor", "--formt", "json"], None, "--formt is not an option of morv monitor; did you mean --format?"),
            (["monitor", "--keepconfig"], None, "did you mean --keep-config?"),
            (["configure", "1", "--intervall", "5"], None, "did you mean --interval?"),
            (["monitor", "--tx", "0"], None, "--tx is not an option of morv monitor (it is one of morv configure)"),
            (["configure", str(FIRST_SERIAL), "--tx"], None, "--tx needs a value (DBM)"),
            (["monitor", "--for"], None, "--for needs a value (SECONDS)"),
            (["configure", "--from", "a.csv", "--from", "b.csv"], None,
             '--from is given twice ("a.csv" on the command line, "b.csv" on the command line): give it once'),
            (["monitor", "--format", "xml"], None, '--format: "xml" is not one of json, csv or table'),
            (["monitor", "--separator", "pipe"], None, '--separator: "pipe" is not one of comma, semicolon or tab'),
            (["monitor", "--excel=maybe"], None, '--excel: "maybe" is not yes or no'),
            (["monitor", "extra"], None, '"extra" is not expected here: morv monitor takes options only'),
            (["configure", "1", "2", "--tx", "0"], None,
             '"2" is not expected here: morv configure takes one SERIAL besides its options'),
            (["publish", "--site", "x"], None, "morv publish: --broker URL is needed"),
            (["publish", "--broker", "mqtt://127.0.0.1:1", "--cafile", "/nonexistent.pem"], None,
             'morv publish: --cafile: cannot read "/nonexistent.pem": No such file or directory'),
            (["--bogus"], None, "morv: --bogus is not an option of morv itself"),
            (["--dongle", "DEMO-0001", "info"], None,
             "morv: --dongle is not an option of morv itself; give it after the subcommand"),
            ([], None, "morv: give a subcommand: devices, info, monitor, configure, publish"),
            (["monitor"], ["format = json", "bogus = 1"], 'FILE line 2: "bogus" is not an option of morv monitor'),
            (["monitor"], ["# the format", "formt = json"],
             'FILE line 2: "formt" is not an option of morv monitor; did you mean "format"?'),
            (["monitor"], ["format = xml"], 'FILE line 1: "format": "xml" is not one of json, csv or table'),
            (["monitor"], ["", "count = abc"], 'FILE line 2: --count: "abc" is not a decimal number'),
            (["monitor"], ["for = 1e-400"], 'FILE line 1: --for: "1e-400" is too small'),
            (["monitor"], ["count = 0"], 'FILE line 1: --count: "0" is too small'),
            (["configure", str(FIRST_SERIAL)], ["tx = 99"], 'FILE line 1: tx: "99" is not a TX level'),
            (["configure", str(FIRST_SERIAL), "--tx", "0"], ["", "interval = 2"],
             'FILE line 2: interval: "2" is outside 4-99'),
            (["configure", str(FIRST_SERIAL)], ["name = \"A\tB\""], 'FILE line 1: name: "A'),
            (["monitor", "--serial", str(FIRST_SERIAL)], ["serial = 12x"],
             'FILE line 1: --serial: "12x" is not a serial number'),
            (["monitor", "--serial", "12x"], ["serial = 100101"], 'morv monitor: --serial: "12x" is not a serial number'),
            (["configure", str(FIRST_SERIAL), "--name", "N"], ["tx ="], 'FILE line 1: "tx" needs a value (DBM)'),
            (["configure", str(FIRST_SERIAL), "--tx="], None, "--tx needs a value (DBM)"),
            (["publish", "--broker", "mqtt://127.0.0.1:1"], ['site = ""'], 'FILE line 1: "site" needs a value'),
            (["monitor"], ["for"], 'FILE line 1: "for" needs a value (SECONDS)'),
            (["monitor"], ["keep-config = perhaps"], 'FILE line 1: "keep-config": "perhaps" is not yes or no'),
            (["configure", "--from", "b.csv"], ["from = a.csv"],
             '--from is given twice ("b.csv" on the command line, "a.csv" in FILE line 1): give it once'),
            (["publish"], ["site = hall"], "morv publish: --broker URL is needed"),
            (["monitor"], ["format json"], 'FILE line 1: "format json" is not an option name'),
        ]
        for args, lines, message in cases:
            with self.subTest(args=args, lines=lines):
                path = None
                if lines is not None:
                    path = self.options_file(lines)
                    args = args + ["--config", path]
                run = Run(args)
                self.assertEqual(2, run.code, run)
                self.assertIn(message.replace("FILE", path or "FILE"), run.err)
                for phrase in PARSER_PHRASES:
                    self.assertNotIn(phrase, run.err)
                self.assertEqual("", run.out)
                self.assertEqual([], run.frames())

    def test_help_names_values_by_their_meaning(self):
        for sub in ("devices", "info", "monitor", "configure", "publish"):
            with self.subTest(sub=sub):
                run = Run([sub, "--help"])
                self.assertEqual(0, run.code, run)
                self.assertNotRegex(run.out, r"\b(TEXT|INT|UINT|FLOAT|NUMBER)\b|:FILE|:\{")
        configure = Run(["configure", "--help"]).out
        for shown in ("--from FILE", "--tx DBM", "--interval SECONDS", "--results FILE", "--name NAME"):
            self.assertIn(shown, configure)
        self.assertIn("--format json|csv|table", Run(["monitor", "--help"]).out)
        self.assertIn("--broker URL", Run(["publish", "--help"]).out)


class InfoTest(unittest.TestCase):
    def test_a_dongle_that_sends_no_firmware_texts_fails(self):
        run = Run(["info"], scene="no-info")
        self.assertEqual(3, run.code, run)
        self.assertIn("morv info: the dongle sent no firmware information within 5 s of coming up", run.err)
        self.assertEqual("", run.out, "no empty versions printed")

    def test_prints_both_firmware_texts_and_the_about_line(self):
        run = Run(["info"])
        self.assertEqual(0, run.code, run)
        self.assertIn("device firmware: 1.27\n", run.out)
        self.assertIn("module firmware: 12A3456\n", run.out)
        self.assertIn("about box: Module firmware info: KX2B.12.3456.0001\n", run.out)


class MonitorTest(unittest.TestCase):
    def test_json_lines(self):
        serials = [FIRST_SERIAL, LATIN1_SERIAL, UNNAMED_SERIAL, BATTERY_SERIAL, EMPTY_BATTERY_SERIAL]
        args = ["monitor", "--format", "json", "--count", "5"]
        for s in serials:
            args += ["--serial", str(s)]
        run = Run(args)
        self.assertEqual(0, run.code, run)
        objects = [json.loads(line) for line in run.out.splitlines()]
        self.assertEqual(5, len(objects))
        by_serial = {o["serial"]: o for o in objects}
        self.assertEqual(set(serials), set(by_serial))
        for o in objects:
            self.assertRegex(o["time"], TIME_RE)
            self.assertIn(o["kind"], ("interval", "battery"))
            self.assertIsInstance(o["tx_dbm"], int)
            self.assertIsInstance(o["rssi_dbm"], int)
            self.assertTrue(("interval_s" in o) != ("battery_v" in o), o)
        self.assertEqual("Küche", by_serial[LATIN1_SERIAL]["name"])
        self.assertEqual("", by_serial[UNNAMED_SERIAL]["name"])
        self.assertEqual(4, by_serial[FIRST_SERIAL]["interval_s"])
        self.assertEqual("battery", by_serial[BATTERY_SERIAL]["kind"])
        self.assertEqual(0.0, by_serial[EMPTY_BATTERY_SERIAL]["battery_v"])

    def test_csv_with_header(self):
        run = Run(["monitor", "--format", "csv", "--count", "4", "--serial", str(LATIN1_SERIAL),
                   "--serial", str(BATTERY_SERIAL)])
        self.assertEqual(0, run.code, run)
        self.assertIn("\r\n", run.out)  # RFC 4180 line ends
        rows = list(csv.DictReader(io.StringIO(run.out, newline="")))
        self.assertEqual(4, len(rows))
        self.assertEqual(["time", "serial", "name", "kind", "interval_s", "battery_v", "tx_dbm", "rssi_dbm"],
                         list(rows[0].keys()))
        for row in rows:
            self.assertRegex(row["time"], TIME_RE)
            if row["serial"] == str(LATIN1_SERIAL):
                self.assertEqual(("Küche", "interval", "10", ""),
                                 (row["name"], row["kind"], row["interval_s"], row["battery_v"]))
            else:
                self.assertEqual(str(BATTERY_SERIAL), row["serial"])
                self.assertEqual(("battery", ""), (row["kind"], row["interval_s"]))
                float(row["battery_v"])

    def test_for_ends_the_run(self):
        run = Run(["monitor", "--format", "json", "--for", "3"])
        self.assertEqual(0, run.code, run)
        self.assertGreater(len(run.out.splitlines()), 0)

    def test_a_dongle_pulled_out_and_plugged_in_again_is_told_on_stderr(self):
        # The scene pulls the dongle 2 s after it came up and plugs it in 3 s later.
        for fmt in ("json", "csv"):
            with self.subTest(format=fmt):
                run = Run(["monitor", "--format", fmt, "--for", "14"], scene="replug")
                self.assertEqual(0, run.code, run)
                news = [line.split(": ", 2) for line in run.err.splitlines() if line.startswith("morv monitor: ")]
                for prefix, time, status in news:
                    self.assertRegex(time, TIME_RE)
                statuses = [status for _, _, status in news]
                self.assertIn("Not connected - plug in the rf-dongle", statuses, run)
                self.assertEqual("Connected to rf-dongle", statuses[-1], run)
                self.assertLess(statuses.index("Not connected - plug in the rf-dongle"),
                                statuses.index("Connected to rf-dongle"), run)
                # Standard output holds reports only, from before and after.
                if fmt == "json":
                    records = [json.loads(line) for line in run.out.splitlines()]
                else:
                    records = list(csv.DictReader(io.StringIO(run.out, newline="")))
                self.assertGreater(len(records), 0, run)
                for record in records:
                    self.assertRegex(record["time"], TIME_RE)

    def test_keep_config_sends_interval_beacons_their_own_settings(self):
        run = Run(["monitor", "--format", "json", "--for", "4", "--keep-config", "--serial", str(FIRST_SERIAL)])
        self.assertEqual(0, run.code, run)
        self.assertIn(configure_payload(FIRST_SERIAL, "BEACON01", 4, 0), run.frames(CONFIGURE))
        for frame in run.frames(CONFIGURE):
            self.assertEqual(FIRST_SERIAL, int("".join(frame[11:15]), 16), frame)


def heard_time(text):
    """The wall-clock seconds of a JSON line's "time" (UTC)."""
    import calendar
    whole, millis = text.rstrip("Z").split(".")
    return calendar.timegm(time.strptime(whole, "%Y-%m-%dT%H:%M:%S")) + int(millis) / 1000


class KeepConfigRun:
    """`morv monitor --keep-config --format json` read line by line as it
    prints: when each report was heard (its "time") and when its line came
    out. `stop_after_sends` ends the run with SIGINT, as Ctrl+C does, once
    that many keep-config commands have ended and another is at the link."""

    def __init__(self, scene, for_s=None, stop_after_sends=None):
        self.log_path = tempfile.mktemp(prefix="morv-demo-log-")
        args = [MORV, "monitor", "--keep-config", "--format", "json"]
        if for_s:
            args += ["--for", str(for_s)]
        started = time.monotonic()
        proc = subprocess.Popen(args, env=demo_env(scene, self.log_path), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        err_lines = []
        self.stopped_at = None

        def read_err():
            for raw in proc.stderr:
                err_lines.append(raw.decode("utf-8", "replace"))

        import threading
        err_reader = threading.Thread(target=read_err)
        err_reader.start()
        self.lines = []  # (heard wall time, printed wall time, printed monotonic)
        for raw in proc.stdout:
            self.lines.append((heard_time(json.loads(raw)["time"]), time.time(), time.monotonic()))
            sends = sum("sent its settings" in line for line in err_lines)
            if stop_after_sends and self.stopped_at is None and sends >= stop_after_sends:
                proc.send_signal(signal.SIGINT)
                self.stopped_at = time.monotonic()
        self.code = proc.wait(timeout=RUN_TIMEOUT_S)
        self.ended_at = time.monotonic()
        err_reader.join()
        proc.stdout.close()
        proc.stderr.close()
        self.elapsed = self.ended_at - started
        self.err = "".join(err_lines)
        self.log = read_log(self.log_path)
        # A report waits this long, at most, between being heard and printed.
        self.worst_wait = max((printed - heard for heard, printed, _ in self.lines), default=0)
        moments = [m for _, _, m in self.lines]
        self.worst_gap = max((b - a for a, b in zip(moments, moments[1:])), default=0)

    def frames(self, command=None):
        return Run.frames(self, command)

    def __repr__(self):
        return f"exit {self.code}, {len(self.lines)} lines\nstderr:\n{self.err}"


class KeepConfigQueueTest(unittest.TestCase):
    """The cycle's commands wait at the link's queue, never in front of the
    reports: a dongle that withholds every acknowledgement (3 attempts of
    2 s per command) must not hold a single report line back."""

    def test_reports_keep_coming_while_commands_go_unanswered(self):
        # (scene, acknowledged)
        for scene, acknowledged in (("deaf", False), ("demo", True)):
            with self.subTest(scene=scene):
                run = KeepConfigRun(scene, for_s=20)
                print(f"\n  {scene}: --for 20 ended after {run.elapsed:.2f} s; {len(run.lines)} lines, "
                      f"largest gap between lines {run.worst_gap:.2f} s, longest wait from heard to "
                      f"printed {run.worst_wait:.3f} s", file=sys.stderr)
                self.assertEqual(0, run.code, run)
                sent = {int("".join(f[11:15]), 16) for f in run.frames(CONFIGURE)}
                self.assertGreaterEqual(len(sent), 2, run)  # several beacons' commands in the run
                # A blocking send holds a report back for a whole attempt (2 s)
                # and more: here none waits even half of one.
                self.assertLess(run.worst_wait, 1.0, run)
                # Reports heard in the last seconds are still printed: the
                # run was not stuck in a send when --for ran out.
                self.assertGreater(run.lines[-1][2] - (run.ended_at - run.elapsed), 17, run)
                word = "acknowledged" if acknowledged else "not acknowledged"
                self.assertIn(f"sent its settings, {word}\n", run.err)
                if not acknowledged:
                    self.assertNotIn("sent its settings, acknowledged", run.err)
                    # Growing pauses: a beacon that did not answer is not
                    # sent again at once, so each listed beacon got its turn.
                    self.assertGreaterEqual(run.err.count("not acknowledged"), 2, run)

    def test_ctrl_c_while_a_command_is_at_the_link_ends_promptly_and_sends_no_more(self):
        run = KeepConfigRun("deaf", stop_after_sends=1)
        self.assertIsNotNone(run.stopped_at, run)
        print(f"\n  Ctrl+C to exit: {run.ended_at - run.stopped_at:.2f} s", file=sys.stderr)
        self.assertEqual(0, run.code, run)
        ended = run.err.count("sent its settings")
        # The commands that ended, and the one at the link when the run
        # ended (cut short), each 3 attempts at most; the turns still
        # waiting were never handed on.
        self.assertLessEqual(len(run.frames(CONFIGURE)), 3 * (ended + 1), run)
        self.assertEqual(ended, run.err.count("keep-config:"), run)  # nothing told as sent after the end


class ConfigureTest(unittest.TestCase):
    def test_one_beacon_is_sent_its_settings_and_reports_them(self):
        run = Run(["configure", str(FIRST_SERIAL), "--name", "Hallé", "--tx", "-10", "--interval", "5", "--verify"])
        self.assertEqual(0, run.code, run)
        self.assertIn(f"{FIRST_SERIAL}: verified (name=Hallé tx=-10 dBm interval=5 s)", run.out)
        self.assertEqual([configure_payload(FIRST_SERIAL, "Hallé", 5, -10)], run.frames(CONFIGURE))

    def test_settings_not_given_come_from_the_latest_report(self):
        run = Run(["configure", str(LATIN1_SERIAL), "--interval", "30"])
        self.assertEqual(0, run.code, run)
        self.assertEqual([configure_payload(LATIN1_SERIAL, "Küche", 30, -10)], run.frames(CONFIGURE))

    def test_not_acknowledged_is_exit_1(self):
        run = Run(["configure", str(FIRST_SERIAL), "--tx", "0"], scene="deaf")
        self.assertEqual(1, run.code, run)
        self.assertIn("did not acknowledge", run.out)

    def test_a_battery_beacon_is_refused_and_nothing_sent(self):
        run = Run(["configure", str(BATTERY_SERIAL), "--name", "X"])
        self.assertEqual(2, run.code, run)
        self.assertRegex(run.err, r"^morv configure: beacon 100104 sends battery reports.*nothing was sent")
        self.assertEqual("", run.out)
        self.assertEqual([], run.frames(CONFIGURE))

    def test_bad_input_names_the_field_and_range_and_sends_nothing(self):
        cases = [
            (["--name", "NINECHARS"], "name", "at most 8"),
            (["--name", "Łódź"], "name", "ISO 8859-1"),
            (["--tx", "3"], "tx", "5, 0, -10, -20, -30"),
            (["--interval", "3"], "interval", "4-99"),
            (["--interval", "100"], "interval", "4-99"),
            (["--interval", "4.5"], "interval", "4-99"),
        ]
        for extra, field, allowed in cases:
            with self.subTest(extra=extra):
                run = Run(["configure", str(FIRST_SERIAL)] + extra)
                self.assertEqual(2, run.code, run)
                self.assertIn(f"{field}:", run.err)
                self.assertIn(allowed, run.err)
                self.assertEqual([], run.frames())
        run = Run(["configure", "12ab", "--tx", "0"])
        self.assertEqual(2, run.code, run)
        self.assertIn("serial:", run.err)
        self.assertEqual([], run.frames())

    def test_bad_usage_is_exit_2(self):
        for args in (["configure"], ["frobnicate"], ["monitor", "--format", "xml"], ["monitor", "--serial", "x1"],
                     ["configure", str(FIRST_SERIAL), "--from", "/nonexistent.csv"]):
            with self.subTest(args=args):
                run = Run(args)
                self.assertEqual(2, run.code, run)

    def test_help_documents_the_exit_codes(self):
        for args in (["--help"], ["monitor", "--help"], ["configure", "--help"]):
            run = Run(args)
            self.assertEqual(0, run.code, run)
            for code in ("0  done", "1  a command was not acknowledged", "2  bad usage", "3  no dongle",
                         "4  a dongle is present"):
                self.assertIn(code, run.out)


class BatchTest(unittest.TestCase):
    def write(self, text):
        f = tempfile.NamedTemporaryFile("w", suffix=".csv", delete=False, encoding="utf-8", newline="")
        f.write(text)
        f.close()
        self.addCleanup(os.unlink, f.name)
        return f.name

    def test_a_bad_row_stops_the_batch_before_anything_is_sent(self):
        batch = self.write("serial,name,tx,interval\r\n"
                           f"{FIRST_SERIAL},Good,0,10\r\n"
                           f"{LATIN1_SERIAL},,7,\r\n"          # tx not in the table
                           f"{UNNAMED_SERIAL},\"unclosed,0,10\r\n")  # malformed CSV
        results = tempfile.mktemp(suffix=".csv")
        run = Run(["configure", "--from", batch, "--results", results])
        self.assertEqual(2, run.code, run)
        self.assertIn("line 3: tx:", run.err)
        self.assertIn("malformed", run.err)
        self.assertIn("nothing was sent", run.err)
        self.assertEqual([], run.frames())
        self.assertFalse(os.path.exists(results))

    def test_rows_with_wrong_field_counts_and_duplicates_are_bad(self):
        for text, expected in (
                ("serial,name,tx,interval\n1,A,0\n", "line 2: malformed row"),
                ("serial,name\n1,A\n1,B\n", "listed twice"),
                ("name,tx\nA,0\n", "no \"serial\" column"),
                ("serial;name;tx;interval\n1;\x1b[2J;0;\n", "line 2: name:")):
            with self.subTest(text=text):
                run = Run(["configure", "--from", self.write(text)])
                self.assertEqual(2, run.code, run)
                self.assertIn(expected, run.err)
                self.assertNotIn("\x1b", run.err)
                self.assertEqual([], run.frames())

    def test_good_rows_are_sent_in_turn_with_results(self):
        batch = self.write("serial,name,tx,interval\n"
                           f"{FIRST_SERIAL},Front,-20,\n"
                           f"{LATIN1_SERIAL},,,12\n"
                           f"{BATTERY_SERIAL},Batt,,\n"
                           "424242,,0,\n")
        results = tempfile.mktemp(suffix=".csv")
        self.addCleanup(lambda: os.path.exists(results) and os.unlink(results))
        run = Run(["configure", "--from", batch, "--results", results, "--verify", "--wait", "25"])
        self.assertEqual(1, run.code, run)  # two rows cannot reach "verified"
        self.assertEqual(4, len(re.findall(r"^\[\d/4\] ", run.err, re.M)), run)
        self.assertRegex(run.err, r"4 beacons: .*2 verified")
        with open(results, newline="", encoding="utf-8") as f:
            rows = list(csv.DictReader(f))
        self.assertEqual([str(FIRST_SERIAL), str(LATIN1_SERIAL), str(BATTERY_SERIAL), "424242"],
                         [r["serial"] for r in rows])
        self.assertEqual(["verified", "verified", "failed", "not heard"], [r["result"] for r in rows])
        self.assertEqual(("Front", "-20", "4"), (rows[0]["name"], rows[0]["tx"], rows[0]["interval"]))
        self.assertEqual(("Küche", "-10", "12"), (rows[1]["name"], rows[1]["tx"], rows[1]["interval"]))
        self.assertEqual([configure_payload(FIRST_SERIAL, "Front", 4, -20),
                          configure_payload(LATIN1_SERIAL, "Küche", 12, -10)], run.frames(CONFIGURE))


def names_sent(run):
    """The serial numbers and name bytes of every configure command sent."""
    return [(int("".join(f[11:15]), 16), bytes.fromhex("".join(f[1:9])).rstrip(b"\0"))
            for f in run.frames(CONFIGURE)]


class SpreadsheetTest(unittest.TestCase):
    """Batch files as Excel and LibreOffice write them."""

    # Excel's forms, byte for byte as it saves them: "CSV UTF-8" (a byte
    # order mark, commas, CRLF, empty rows as ",,,"), a German Excel's plain
    # "CSV" (Windows-1252, semicolons), and "Text (tab delimited)".
    EXCEL_FILES = {
        "csv-utf8": "\ufeffserial,name,tx,interval,room\r\n"
                    f"{FIRST_SERIAL}, Küche ,-10, 10 ,Erdgeschoss\r\n,,,,\r\n"
                    f"{LATIN1_SERIAL},,0,,note\r\n,,,,\r\n".encode("utf-8"),
        "csv-german": f"Serial;Name;TX;Interval;Raum\r\n{FIRST_SERIAL};Küche;-10;10;EG\r\n;;;;\r\n"
                      f"{LATIN1_SERIAL};;0;;\r\n".encode("cp1252"),
        "tab-text": f"serial\tname\ttx\tinterval\troom\r\n{FIRST_SERIAL}\tKüche\t-10\t10\t\r\n"
                    f"{LATIN1_SERIAL}\t\t0\t\t\r\n".encode("cp1252"),
    }
    EXPECTED_SENT = [configure_payload(FIRST_SERIAL, "Küche", 10, -10), configure_payload(LATIN1_SERIAL, "Küche", 10, 0)]

    def check_batch(self, path, encoding, separator, bom):
        results = tempfile.mktemp(suffix=".csv")
        self.addCleanup(lambda: os.path.exists(results) and os.unlink(results))
        run = Run(["configure", "--from", path, "--results", results])
        self.assertEqual(0, run.code, run)
        self.assertIn(f"read as {encoding}", run.err)
        self.assertIn(f"fields separated by {separator}", run.err)
        self.assertEqual(self.EXPECTED_SENT, run.frames(CONFIGURE))
        with open(results, "rb") as f:
            written = f.read()
        self.assertEqual(bom, written.startswith(b"\xef\xbb\xbf"), written[:20])
        rows = list(csv.reader(io.StringIO(written.decode("utf-8-sig"), newline=""),
                               delimiter={"commas": ",", "semicolons": ";", "tabs": "\t"}[separator]))
        self.assertEqual(["serial", "name", "tx", "interval", "result", "detail"], rows[0])
        self.assertEqual([str(FIRST_SERIAL), "Küche", "-10", "10", "acknowledged", ""], rows[1])
        self.assertEqual([str(LATIN1_SERIAL), "Küche", "0", "10", "acknowledged", ""], rows[2])
        return run

    def test_files_as_excel_writes_them(self):
        for kind, encoding, separator, bom in (("csv-utf8", "UTF-8 with a byte order mark", "commas", True),
                                               ("csv-german", "Windows-1252", "semicolons", True),
                                               ("tab-text", "Windows-1252", "tabs", True)):
            with self.subTest(kind=kind):
                run = self.check_batch(write_temp(self, self.EXCEL_FILES[kind]), encoding, separator, bom)
                if kind != "tab-text":
                    self.assertRegex(run.err, r"column 5 \"(room|Raum)\" is not used")

    def test_files_as_libreoffice_writes_them(self):
        soffice = shutil.which("soffice")
        if not soffice:
            self.skipTest("LibreOffice (soffice) is not installed: scripts/install-deps.sh --test installs it")
        work = tempfile.mkdtemp(prefix="morv-lo-")
        self.addCleanup(shutil.rmtree, work, True)
        # The sheet a user keeps: typed into LibreOffice as a UTF-8 CSV, with
        # a column of notes, an empty row and spaces a user typed.
        source = os.path.join(work, "beacons.csv")
        with open(source, "w", encoding="utf-8", newline="") as f:
            f.write(f"serial,name,tx,interval,room\n{FIRST_SERIAL}, Küche ,-10,10,Erdgeschoss\n,,,,\n"
                    f"{LATIN1_SERIAL},,0,,\n")
        # Filter options: separator, text quote, character set (76 UTF-8,
        # 1 Windows-1252), first line.
        for name, options, encoding, separator, bom in (
                ("semicolon-1252", "59,34,1,1", "Windows-1252", "semicolons", True),
                ("tab-utf8", "9,34,76,1", "UTF-8", "tabs", False),
                ("comma-utf8", "44,34,76,1", "UTF-8", "commas", False)):
            with self.subTest(name=name):
                out_dir = os.path.join(work, name)
                subprocess.run([soffice, "--headless", "--norestore", "--nolockcheck",
                                f"-env:UserInstallation=file://{work}/profile",
                                "--infilter=CSV:44,34,76,1",
                                "--convert-to", f"csv:Text - txt - csv (StarCalc):{options}",
                                "--outdir", out_dir, source],
                               check=True, capture_output=True, timeout=300)
                self.check_batch(os.path.join(out_dir, "beacons.csv"), encoding, separator, bom)

    def test_files_in_neither_encoding_are_refused_naming_the_encoding(self):
        for data, expected in (
                ("serial,name\r\n1,Küche\r\n".encode("utf-16"), "UTF-16"),
                (b"serial,name\r\n1,K\x81che\r\n",
                 'line 2, column 2 ("name"): the byte 0x81 is neither UTF-8 nor Windows-1252'),
                (b"\xef\xbb\xbfserial,name\r\n1,K\xfcche\r\n", 'line 2, column 2 ("name"): the byte 0xFC is not UTF-8')):
            with self.subTest(expected=expected):
                run = Run(["configure", "--from", write_temp(self, data)])
                self.assertEqual(2, run.code, run)
                self.assertIn(expected, run.err)
                self.assertNotIn("name:", run.err)
                self.assertEqual([], run.frames())

    def test_utf8_with_a_stray_byte_is_refused_where_it_stands(self):
        # What an ANSI editor leaves when it saves a UTF-8 file: the UTF-8
        # names as they were, and one byte it typed in its own code page,
        # here in a column that is not even used.
        good = (f"serial,name,tx,interval,room\r\n{FIRST_SERIAL},Küche,-10,10,Erdgeschoss\r\n"
                f"{LATIN1_SERIAL},Büro,0,,Keller\r\n").encode("utf-8")
        for label, data, expected in (
                ("unused column", good.replace(b"Erdgeschoss", b"Erdgescho\xdf"),
                 'line 2, column 5 ("room"): the byte 0xDF is not UTF-8, but line 2 holds UTF-8 ("ü")'),
                ("name column", good.replace("Büro".encode(), b"B\xfcro"),
                 'line 3, column 2 ("name"): the byte 0xFC is not UTF-8, but line 2 holds UTF-8'),
                ("after a sep= line, LF ends", b"sep=,\n" + good.replace(b"\r\n", b"\n").replace(b"Keller", b"K\xe9ller"),
                 'line 4, column 5 ("room"): the byte 0xE9'),
                ("with a byte order mark", b"\xef\xbb\xbf" + good.replace(b"Keller", b"K\x80ller"),
                 'line 3, column 5 ("room"): the byte 0x80 is not UTF-8, although the file starts with')):
            with self.subTest(label=label):
                run = Run(["configure", "--from", write_temp(self, data)])
                self.assertEqual(2, run.code, run)
                self.assertIn(expected, run.err)
                self.assertIn("CSV UTF-8", run.err)
                self.assertIn("nothing was sent", run.err)
                self.assertNotIn("Ã", run.err)
                self.assertEqual([], run.frames())

    def test_libreoffice_export_edited_by_an_ansi_editor_is_refused(self):
        work = self.libreoffice_work()
        exported = self.convert(work, "csv:Text - txt - csv (StarCalc):44,34,76,1", "csv")
        with open(exported, "rb") as f:
            data = f.read()
        self.assertIn("Küche".encode(), data)
        edited = write_temp(self, data.replace(b"Erdgeschoss", b"Erdgescho\xdf"))
        run = Run(["configure", "--from", edited])
        self.assertEqual(2, run.code, run)
        self.assertIn('line 2, column 5 ("room"): the byte 0xDF is not UTF-8', run.err)
        self.assertEqual([], run.frames())
        # The same export wholly in Windows-1252 is read as before.
        cp1252 = self.convert(work, "csv:Text - txt - csv (StarCalc):59,34,1,1", "csv", "cp1252")
        run = Run(["configure", "--from", cp1252])
        self.assertEqual(0, run.code, run)
        self.assertIn("read as Windows-1252", run.err)
        self.assertEqual(self.EXPECTED_SENT, run.frames(CONFIGURE))

    def libreoffice_work(self):
        soffice = shutil.which("soffice")
        if not soffice:
            self.skipTest("LibreOffice (soffice) is not installed: scripts/install-deps.sh --test installs it")
        work = tempfile.mkdtemp(prefix="morv-lo-")
        self.addCleanup(shutil.rmtree, work, True)
        with open(os.path.join(work, "beacons.csv"), "w", encoding="utf-8", newline="") as f:
            f.write(f"serial,name,tx,interval,room\n{FIRST_SERIAL}, Küche ,-10,10,Erdgeschoss\n,,,,\n"
                    f"{LATIN1_SERIAL},,0,,\n")
        return work

    def convert(self, work, target, extension, name=None):
        """The sheet saved by LibreOffice as `target`; the file's path."""
        out_dir = os.path.join(work, name or extension)
        subprocess.run([shutil.which("soffice"), "--headless", "--norestore", "--nolockcheck",
                        f"-env:UserInstallation=file://{work}/profile", "--infilter=CSV:44,34,76,1",
                        "--convert-to", target, "--outdir", out_dir, os.path.join(work, "beacons.csv")],
                       check=True, capture_output=True, timeout=300)
        return os.path.join(out_dir, "beacons." + extension)

    def test_workbooks_are_named_by_content_and_by_name(self):
        work = self.libreoffice_work()
        for extension, kind in (("xlsx", "an Excel workbook (.xlsx)"), ("ods", "an OpenDocument spreadsheet (.ods)")):
            workbook = self.convert(work, extension, extension)
            with open(workbook, "rb") as f:
                data = f.read()
            self.assertTrue(data.startswith(b"PK\x03\x04"), data[:8])
            renamed = write_temp(self, data)  # saved as .csv by mistake: the content says what it is
            for label, args, stdin in (("by name", ["--from", workbook], None),
                                       ("renamed", ["--from", renamed], None),
                                       ("standard input", ["--from", "-"], data)):
                with self.subTest(kind=kind, given=label):
                    results = os.path.join(work, "results.csv")
                    run = Run(["configure"] + args + ["--results", results], stdin=stdin)
                    self.assertEqual(2, run.code, run)
                    self.assertIn(f" is {kind}, not a CSV file: open it and save the sheet as CSV", run.err)
                    self.assertIn("nothing was sent", run.err)
                    self.assertNotIn("NUL", run.err)
                    self.assertEqual([], run.frames())
                    self.assertFalse(os.path.exists(results))

    def test_excels_separator_line(self):
        results_dir = tempfile.mkdtemp(prefix="morv-sep-")
        self.addCleanup(shutil.rmtree, results_dir, True)
        for label, data, separator in (
                # A German list saved by an English Excel user who added the
                # line so that Excel splits it: Windows-1252, CRLF.
                ("sep=; Windows-1252", f"sep=;\r\nSerial;Name;TX;Interval\r\n{FIRST_SERIAL};Küche;-10;10\r\n"
                                      f"{LATIN1_SERIAL};;0;10\r\n".encode("cp1252"), ";"),
                ("sep=, UTF-8, LF", f"sep=,\nserial,name,tx,interval\n{FIRST_SERIAL},Küche,-10,10\n"
                                                       f"{LATIN1_SERIAL},,0,10\n".encode(), ","),
                ("sep= and a tab", f"sep=\t\r\nserial\tname\ttx\tinterval\r\n{FIRST_SERIAL}\tKüche\t-10\t10\r\n"
                                   f"{LATIN1_SERIAL}\t\t0\t10\r\n".encode(), "\t"),
                ("saved again by LibreOffice", f'"sep=;";;;\r\nserial;name;tx;interval\r\n{FIRST_SERIAL};Küche;-10;10\r\n'
                                               f"{LATIN1_SERIAL};;0;10\r\n".encode(), ";")):
            with self.subTest(label=label):
                results = os.path.join(results_dir, "results.csv")
                run = Run(["configure", "--from", write_temp(self, data), "--results", results])
                self.assertEqual(0, run.code, run)
                self.assertIn("(named by its sep= line)", run.err)
                self.assertEqual(self.EXPECTED_SENT, run.frames(CONFIGURE))
                with open(results, encoding="utf-8-sig", newline="") as f:
                    rows = list(csv.reader(f, delimiter=separator))
                self.assertEqual(["serial", "name", "tx", "interval", "result", "detail"], rows[0])
                self.assertEqual([str(FIRST_SERIAL), "Küche", "-10", "10", "acknowledged", ""], rows[1])
        for data, expected in ((b"sep=|\nserial|tx\n100101|0\n", "line 1: the separator line names a separator"),
                               (b"sep=;\nserial,tx\n100101,0\n", "line 2: the header has no \"serial\" column")):
            with self.subTest(data=data):
                run = Run(["configure", "--from", write_temp(self, data)])
                self.assertEqual(2, run.code, run)
                self.assertIn(expected, run.err)
                self.assertEqual([], run.frames())

    def test_standard_input_and_folders(self):
        run = Run(["configure", "--from", "-"], stdin=f"serial,tx\n{FIRST_SERIAL},-20\n".encode())
        self.assertEqual(0, run.code, run)
        self.assertIn("standard input: read as UTF-8", run.err)
        self.assertEqual([configure_payload(FIRST_SERIAL, "BEACON01", 4, -20)], run.frames(CONFIGURE))
        folder = tempfile.mkdtemp()
        self.addCleanup(os.rmdir, folder)
        run = Run(["configure", "--from", folder])
        self.assertEqual(2, run.code, run)
        self.assertIn("is a folder", run.err)
        self.assertEqual([], run.frames())

    def test_monitor_csv_for_excel(self):
        run = Run(["monitor", "--format", "csv", "--excel", "--separator", "semicolon", "--count", "2",
                   "--serial", str(LATIN1_SERIAL)])
        self.assertEqual(0, run.code, run)
        self.assertTrue(run.raw_out.startswith(b"\xef\xbb\xbftime;serial;name;kind;"), run.raw_out[:40])
        rows = list(csv.reader(io.StringIO(run.raw_out.decode("utf-8-sig"), newline=""), delimiter=";"))
        self.assertEqual(3, len(rows))
        self.assertEqual([str(LATIN1_SERIAL), "Küche"], rows[1][1:3])


class OutputErrorTest(unittest.TestCase):
    """Failed writes end the command with a message and a documented code."""

    def test_a_full_disk_is_exit_5_with_a_message(self):
        for args in (["devices"], ["info"], ["monitor", "--format", "csv", "--count", "3"],
                     ["configure", str(FIRST_SERIAL), "--tx", "0"], ["--help"]):
            with self.subTest(args=args):
                with open("/dev/full", "wb") as full:
                    run = Run(args, stdout=full)
                self.assertEqual(5, run.code, run)
                self.assertIn("cannot write standard output: No space left on device", run.err)

    def test_results_file_is_checked_before_anything_is_sent(self):
        batch = write_temp(self, f"serial,tx\n{FIRST_SERIAL},0\n".encode())
        folder = tempfile.mkdtemp()
        self.addCleanup(os.rmdir, folder)
        for results, expected in (("/nonexistent/results.csv", "No such file or directory"),
                                  (folder, "is a folder")):
            with self.subTest(results=results):
                run = Run(["configure", "--from", batch, "--results", results])
                self.assertEqual(2, run.code, run)
                self.assertIn(f"morv configure: --results: ", run.err)
                self.assertIn(expected, run.err)
                self.assertEqual([], run.frames())

    def test_a_closed_pipe_ends_monitor_quietly_also_with_sigpipe_ignored(self):
        for ignored in (True, False):
            with self.subTest(sigpipe_ignored=ignored):
                log = tempfile.mktemp()
                # Supervisors (systemd) start services with SIGPIPE ignored;
                # Python ignores it too, and keeps it so with restore_signals
                # off.
                proc = subprocess.Popen([MORV, "monitor", "--format", "json"], env=demo_env("demo", log),
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        restore_signals=not ignored)
                first = proc.stdout.readline()
                proc.stdout.close()  # as `head -1` does
                code = proc.wait(timeout=60)
                err = proc.stderr.read().decode()
                proc.stderr.close()
                read_log(log)
                self.assertTrue(json.loads(first))
                self.assertEqual(141, code, err)
                self.assertEqual("", err)


class ResultsFileTest(unittest.TestCase):
    """--results keeps an earlier file whole until it has the results to put
    in its place, and never takes the place of the input."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="morv-results-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.batch = self.path("beacons.csv")
        with open(self.batch, "wb") as f:
            f.write(f"serial,name,tx,interval\r\n{FIRST_SERIAL},Küche,-10,10\r\n".encode())

    def path(self, name):
        return os.path.join(self.dir, name)

    def leftovers(self):
        return [n for n in os.listdir(self.dir) if ".morv-" in n or n.endswith(".tmp")]

    def test_an_earlier_results_file_stays_when_the_run_stops_early(self):
        results = self.path("results.csv")
        with open(results, "w") as f:
            f.write("serial,result\n100101,acknowledged\n")
        os.chmod(results, 0o640)
        for scene, code in (("none", 3), ("no-permission", 4)):
            with self.subTest(scene=scene):
                run = Run(["configure", "--from", self.batch, "--results", results], scene=scene)
                self.assertEqual(code, run.code, run)
                with open(results) as f:
                    self.assertEqual("serial,result\n100101,acknowledged\n", f.read())
                self.assertEqual([], self.leftovers())
        run = Run(["configure", "--from", self.batch, "--results", results])
        self.assertEqual(0, run.code, run)
        with open(results, encoding="utf-8") as f:
            self.assertIn(f"{FIRST_SERIAL},Küche,-10,10,acknowledged", f.read())
        self.assertEqual(0o640, os.stat(results).st_mode & 0o777)  # the earlier file's permissions
        self.assertEqual([], self.leftovers())

    def test_the_input_is_never_the_results_file(self):
        os.mkdir(self.path("sub"))
        os.symlink("beacons.csv", self.path("link.csv"))
        os.link(self.batch, self.path("hard.csv"))
        with open(self.batch, "rb") as f:
            original = f.read()
        for label, args, stdin_path in (
                ("the same path", ["--from", self.batch, "--results", self.batch], None),
                ("another path", ["--from", self.batch, "--results", self.path("sub/../beacons.csv")], None),
                ("a link", ["--from", self.batch, "--results", self.path("link.csv")], None),
                ("a link as input", ["--from", self.path("link.csv"), "--results", self.batch], None),
                ("a hard link", ["--from", self.batch, "--results", self.path("hard.csv")], None),
                ("standard input", ["--from", "-", "--results", self.batch], self.batch)):
            with self.subTest(label=label):
                log = tempfile.mktemp(prefix="morv-demo-log-")
                with open(stdin_path or os.devnull, "rb") as stdin:
                    proc = subprocess.run([MORV, "configure"] + args, env=demo_env("demo", log), stdin=stdin,
                                          capture_output=True, timeout=RUN_TIMEOUT_S)
                err = proc.stderr.decode()
                self.assertEqual(2, proc.returncode, err)
                self.assertIn("is the --from file", err)
                self.assertIn("nothing was sent", err)
                self.assertEqual([], [line for line in read_log(log) if line.startswith("frame")])
                with open(self.batch, "rb") as f:
                    self.assertEqual(original, f.read())
                self.assertTrue(os.path.islink(self.path("link.csv")))
                self.assertEqual([], self.leftovers())

    def test_links_devices_and_new_files(self):
        # A results file behind a link is replaced where it is; the link stays.
        os.mkdir(self.path("kept"))
        real = self.path("kept/results.csv")
        with open(real, "w") as f:
            f.write("old\n")
        os.symlink("kept/results.csv", self.path("results-link.csv"))
        run = Run(["configure", "--from", self.batch, "--results", self.path("results-link.csv")])
        self.assertEqual(0, run.code, run)
        self.assertTrue(os.path.islink(self.path("results-link.csv")))
        with open(real, encoding="utf-8") as f:
            self.assertIn("acknowledged", f.read())
        self.assertEqual([], self.leftovers() + [n for n in os.listdir(self.path("kept")) if ".morv-" in n])
        # A new file gets the mode of any new file (the umask applies).
        old_umask = os.umask(0o027)
        try:
            run = Run(["configure", "--from", self.batch, "--results", self.path("new.csv")])
        finally:
            os.umask(old_umask)
        self.assertEqual(0, run.code, run)
        self.assertEqual(0o640, os.stat(self.path("new.csv")).st_mode & 0o777)
        # Standard output and a full disk are written where they are.
        run = Run(["configure", "--from", self.batch, "--results", "/dev/stdout"])
        self.assertEqual(0, run.code, run)
        self.assertIn(f"{FIRST_SERIAL},Küche,-10,10,acknowledged", run.out)
        run = Run(["configure", "--from", self.batch, "--results", "/dev/full"])
        self.assertEqual(5, run.code, run)
        self.assertIn("--results: cannot write /dev/full: No space left on device", run.err)

    def start(self, args):
        log = tempfile.mktemp(prefix="morv-demo-log-")
        self.addCleanup(lambda: os.path.exists(log) and os.unlink(log))
        return subprocess.Popen([MORV, "configure"] + args, env=demo_env("demo", log), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def wait_for(self, condition, what):
        deadline = time.monotonic() + RUN_TIMEOUT_S
        while not condition():
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for " + what)
            time.sleep(0.02)

    def test_ctrl_c_leaves_no_temporary_file(self):
        results = self.path("results.csv")
        with open(self.batch, "ab") as f:
            f.write(b"424242,,0,\r\n")  # never heard: the batch waits for it
        # As soon as the temporary file is there, whichever step the run is
        # at: the earlier file or the whole results, and nothing beside.
        with open(results, "w") as f:
            f.write("earlier\n")
        proc = self.start(["--from", self.batch, "--results", results, "--wait", "60"])
        self.wait_for(lambda: self.leftovers(), "the temporary file")
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=RUN_TIMEOUT_S)
        with open(results, encoding="utf-8") as f:
            written = f.read()
        if written != "earlier\n":
            self.assertEqual(3, len(written.splitlines()), written)
        self.assertEqual([], self.leftovers())
        # Interrupted while the batch waits: what was done is written down.
        proc = self.start(["--from", self.batch, "--results", results, "--wait", "60"])
        lines = []
        self.wait_for(lambda: lines.append(proc.stderr.readline().decode()) or "[1/2]" in lines[-1],
                      "the first beacon's result")
        proc.send_signal(signal.SIGINT)
        proc.communicate(timeout=RUN_TIMEOUT_S)
        self.assertEqual(1, proc.returncode, lines)
        with open(results, encoding="utf-8", newline="") as f:
            rows = list(csv.DictReader(f))
        self.assertEqual([("acknowledged", ""), ("failed", "interrupted")], [(r["result"], r["detail"]) for r in rows])
        self.assertEqual([], self.leftovers())


class NumbersAndWordsTest(unittest.TestCase):
    def test_numbers_that_are_not_sensible_are_refused_in_words(self):
        cases = [
            (["monitor", "--for", "nan"], "morv monitor: --for: \"nan\" is not a decimal number"),
            (["monitor", "--for", "inf"], "--for: \"inf\" is not a decimal number"),
            (["monitor", "--for", "-1"], "--for: \"-1\" is not a decimal number"),
            (["monitor", "--for", ""], "--for: \"\" is not a decimal number"),
            (["monitor", "--count", "0"], "morv monitor: --count: \"0\" is too small; give a whole number of "
                                          "reports from 1"),
            (["monitor", "--count", "0x10"], "--count: \"0x10\" is not a decimal number"),
            (["monitor", "--count", "2.5"], "--count: \"2.5\" is not a whole number"),
            (["configure", str(FIRST_SERIAL), "--tx", "0", "--wait", "nan"], "morv configure: --wait: \"nan\""),
            (["configure", str(FIRST_SERIAL), "--tx", "0", "--wait", "0"], "--wait: \"0\" is too small"),
            # Nearer to 0 than any number held: too small, not capped as too large.
            (["configure", str(FIRST_SERIAL), "--tx", "0", "--wait", "1e-400"], "--wait: \"1e-400\" is too small"),
            (["monitor", "--for", "1e-400"], "--for: \"1e-400\" is too small; give a number of seconds above 0"),
            (["monitor", "--count", "1e-400"], "--count: \"1e-400\" is too small"),
            (["configure", str(FIRST_SERIAL), "--name", ""], "morv configure: --name: an empty value is not allowed"),
            (["configure", str(FIRST_SERIAL), "--tx", ""], "--tx: an empty value is not allowed"),
            (["configure", str(FIRST_SERIAL), "--interval", ""], "--interval: an empty value is not allowed"),
            (["frobnicate"], "morv: \"frobnicate\" is not a subcommand; the subcommands are devices, info, "
                             "monitor, configure"),
            (["monitor", "--frob"], "morv monitor: "),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                run = Run(args)
                self.assertEqual(2, run.code, run)
                self.assertIn(expected, run.err)
                self.assertLess(len(run.err), 250, run.err)
                self.assertEqual([], run.frames())

    def test_numbers_in_csv_cells_are_whole_and_in_range(self):
        for cell, expected in (("1e-400", "interval: \"1e-400\" is outside 4-99"),
                               ("1e400", "interval: \"1e400\" is outside 4-99"),
                               ("1e1", "interval: \"1e1\" is outside 4-99"),
                               ("10.0", "interval: \"10.0\" is outside 4-99")):
            with self.subTest(cell=cell):
                batch = write_temp(self, f"serial,tx,interval\r\n{FIRST_SERIAL},0,{cell}\r\n".encode())
                run = Run(["configure", "--from", batch])
                self.assertEqual(2, run.code, run)
                self.assertIn("line 2: " + expected, run.err)
                self.assertNotIn("capped", run.err)
                self.assertEqual([], run.frames())
        batch = write_temp(self, f"serial,tx\r\n{FIRST_SERIAL},1e-400\r\n".encode())
        run = Run(["configure", "--from", batch])
        self.assertEqual(2, run.code, run)
        self.assertIn("line 2: tx: \"1e-400\" is not a TX level", run.err)
        self.assertEqual([], run.frames())

    def test_large_numbers_are_capped_and_decimal_is_decimal(self):
        run = Run(["monitor", "--format", "json", "--for", "1e10", "--count", "010"])
        self.assertEqual(0, run.code, run)
        self.assertIn("morv monitor: --for: \"1e10\" is more than the most allowed, 31536000 seconds", run.err)
        self.assertEqual(10, len(run.out.splitlines()))
        run = Run(["configure", "424242", "--tx", "0", "--wait", "1e10"], scene="none")
        self.assertIn("--wait: \"1e10\" is more than the most allowed, 3600 seconds", run.err)
        self.assertEqual(3, run.code, run)

    def test_help_is_wrapped(self):
        for args in (["--help"], ["configure", "--help"], ["monitor", "--help"]):
            with self.subTest(args=args):
                run = Run(args)  # not a terminal: 80 columns
                self.assertEqual(0, run.code, run)
                for line in run.out.splitlines():
                    self.assertLessEqual(len(line), 80, line)
        run = TerminalRun(["configure", "--help"], columns=60)
        self.assertEqual(0, run.code, run)
        for line in run.out.replace("\r", "").splitlines():
            self.assertLessEqual(len(line), 60, line)


class HostileNameTest(unittest.TestCase):
    """A name heard over the air never drives the terminal."""

    def test_on_a_terminal_names_show_controls_as_the_replacement_character(self):
        for args in (["monitor", "--format", "csv", "--count", "1", "--serial", str(HOSTILE_SERIAL)],
                     ["monitor", "--for", "3"]):
            with self.subTest(args=args):
                run = TerminalRun(args, scene="hostile")
                self.assertEqual(0, run.code, run)
                self.assertNotIn("\x1b[2J", run.out)
                self.assertIn(REPLACEMENT + "[2J" + REPLACEMENT + "[H", run.out)

    def test_files_keep_the_name_as_heard_and_json_escapes_it(self):
        run = Run(["monitor", "--format", "json", "--count", "1", "--serial", str(HOSTILE_SERIAL)], scene="hostile")
        self.assertEqual(0, run.code, run)
        self.assertIn("\\u001b[2J", run.out)
        self.assertEqual("\x1b[2J\x1b[H", json.loads(run.out)["name"])

    def test_echoed_names_are_harmless(self):
        # A name given for a beacon whose heard name has controls: the
        # result line shows the new name and the control-free rest.
        run = TerminalRun(["configure", str(HOSTILE_SERIAL), "--tx", "-10", "--name", "CLEAN"], scene="hostile")
        self.assertEqual(0, run.code, run)
        self.assertIn(f"{HOSTILE_SERIAL}: acknowledged (name=CLEAN tx=-10", run.out)
        self.assertNotIn("\x1b", run.out)
        # Names typed with control characters are refused and not echoed raw.
        run = Run(["configure", str(FIRST_SERIAL), "--name", "\x1b[2J\x1b[H"])
        self.assertEqual(2, run.code, run)
        self.assertIn("control character (U+001B)", run.err)
        self.assertNotIn("\x1b", run.err)
        self.assertEqual([], run.frames())

    HEARD = ["--serial", str(TITLE_SERIAL), "--serial", str(C1_SERIAL), "--serial", str(HOSTILE_SERIAL)]

    def test_through_tee_nothing_reaches_the_terminal_raw(self):
        batch = write_temp(self, f"serial,name,tx\n{TITLE_SERIAL},,0\n{FIRST_SERIAL},,-20\n".encode())
        safe_title = REPLACEMENT + "]0;PWN" + REPLACEMENT
        cases = [
            # (what runs, its exit, what the terminal shows of a heard name)
            (["monitor", "--format", "csv", "--count", "3"] + self.HEARD, 0, safe_title),
            (["monitor", "--format", "csv", "--excel", "--separator", "semicolon", "--count", "3"] + self.HEARD,
             0, REPLACEMENT + "31mC1"),
            (["monitor", "--format", "json", "--count", "3"] + self.HEARD, 0, "\\u001b]0;PWN\\u0007"),
            (["monitor", "--format", "json", "--count", "3"] + self.HEARD, 0, "\\u009b31mC1"),
            (["monitor", "--format", "table", "--for", "6"], 0, safe_title),
            # The heard name is not sent back: refused before anything is sent.
            (["configure", str(TITLE_SERIAL), "--tx", "0"], 2, f'named "{safe_title}" as heard'),
            (["configure", "--from", batch], 1, "fill in the name cell of line 2"),
            (["configure", str(C1_SERIAL), "--tx", "0", "--name", "SAFE"], 0, f"{C1_SERIAL}: acknowledged"),
        ]
        for args, code, shown in cases:
            with self.subTest(args=args):
                run = TeeRun(args, scene="hostile")
                self.assertEqual(code, run.code, run)
                self.assertEqual([], terminal_controls(run.raw_out), run.raw_out)
                self.assertIn(shown, run.out)

    def test_json_keeps_the_name_as_heard_escaped_in_a_pipe(self):
        run = Run(["monitor", "--format", "json", "--count", "3"] + self.HEARD, scene="hostile")
        self.assertEqual(0, run.code, run)
        self.assertEqual([], terminal_controls(run.raw_out))
        names = {json.loads(line)["serial"]: json.loads(line)["name"] for line in run.out.splitlines()}
        self.assertEqual({TITLE_SERIAL: TITLE_NAME, C1_SERIAL: C1_NAME, HOSTILE_SERIAL: "\x1b[2J\x1b[H"}, names)

    @unittest.skipUnless(shutil.which("soffice"), "LibreOffice is not installed")
    def test_libreoffice_computes_no_heard_name_and_reads_decimal_commas(self):
        """What a German LibreOffice Calc makes of the file, formulas evaluated as it does on opening."""
        args = ["monitor", "--format", "csv", "--separator", "semicolon", "--count", "2",
                "--serial", str(FORMULA_SERIAL), "--serial", str(BATTERY_SERIAL)]
        for options, name in (([], "3"), (["--excel"], "'=1+2")):
            with self.subTest(options=options):
                run = Run(args + options, scene="hostile")
                self.assertEqual(0, run.code, run)
                folder = tempfile.mkdtemp()
                self.addCleanup(shutil.rmtree, folder)
                path = os.path.join(folder, "walk.csv")
                with open(path, "wb") as f:
                    f.write(run.raw_out)
                # Semicolons, quotes, UTF-8, German (1031), formulas evaluated.
                subprocess.run(["soffice", "--headless", f"-env:UserInstallation=file://{folder}/profile",
                                "--infilter=CSV:59,34,76,1,,1031,false,false,false,false,false,-1,true",
                                "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false",
                                "--outdir", os.path.join(folder, "out"), path],
                               check=True, capture_output=True, timeout=RUN_TIMEOUT_S)
                out_dir = os.path.join(folder, "out")
                with open(os.path.join(out_dir, os.listdir(out_dir)[0]), encoding="utf-8-sig", newline="") as f:
                    rows = {row[1]: row for row in csv.reader(f)}
                self.assertEqual(name, rows[str(FORMULA_SERIAL)][2], rows)
                # RSSI stays a number; with --excel the volts' decimal comma
                # is read as a number (written back with a point; text would
                # keep its comma).
                self.assertRegex(rows[str(FORMULA_SERIAL)][7], r"^-\d+$")
                if options:
                    self.assertRegex(rows[str(BATTERY_SERIAL)][5], r"^\d\.\d$")

    def test_a_heard_name_with_controls_is_never_sent_back(self):
        run = Run(["configure", str(TITLE_SERIAL), "--tx", "0"], scene="hostile")
        self.assertEqual(2, run.code, run)
        self.assertIn(f"morv configure: beacon {TITLE_SERIAL} is named", run.err)
        self.assertIn("give --name to give it a new name; nothing was sent", run.err)
        self.assertEqual([], run.frames(CONFIGURE))
        # In a batch the row fails and says how to mend it; the others go.
        batch = write_temp(self, f"serial,name,tx\n{TITLE_SERIAL},,0\n{FIRST_SERIAL},,-20\n"
                                 f"{C1_SERIAL},NEW,-10\n".encode())
        results = tempfile.mktemp(suffix=".csv")
        self.addCleanup(lambda: os.path.exists(results) and os.unlink(results))
        run = Run(["configure", "--from", batch, "--results", results], scene="hostile")
        self.assertEqual(1, run.code, run)
        self.assertEqual([configure_payload(FIRST_SERIAL, "BEACON01", 4, -20),
                          configure_payload(C1_SERIAL, "NEW", 4, -10)], sorted(run.frames(CONFIGURE)))
        with open(results, newline="", encoding="utf-8") as f:
            rows = {row[0]: row for row in csv.reader(f)}
        self.assertEqual("failed", rows[str(TITLE_SERIAL)][4])
        self.assertIn("fill in the name cell of line 2", rows[str(TITLE_SERIAL)][5])
        self.assertEqual([], terminal_controls(open(results, "rb").read().replace(b"\r\n", b"\n")))

    def test_csv_for_a_spreadsheet_guards_formulas_not_numbers(self):
        args = ["monitor", "--format", "csv", "--count", "2", "--serial", str(FORMULA_SERIAL),
                "--serial", str(BATTERY_SERIAL)]
        cases = [
            # (options, the formula beacon's name cell, battery volts, separator)
            ([], "=1+2", r"\d\.\d", ","),
            (["--excel"], "\"'=1+2\"", r"\d\.\d", ","),
            (["--excel", "--separator", "semicolon"], "\"'=1+2\"", r"\d,\d", ";"),
            (["--separator", "semicolon"], "=1+2", r"\d\.\d", ";"),
        ]
        for options, name_cell, volts, sep in cases:
            with self.subTest(options=options):
                run = Run(args + options, scene="hostile")
                self.assertEqual(0, run.code, run)
                lines = {line.split(sep)[1]: line for line in run.out.splitlines()[1:]}
                formula = lines[str(FORMULA_SERIAL)]
                self.assertEqual(name_cell, formula.split(sep)[2], formula)
                # The numbers the program writes stay numbers: TX, RSSI.
                self.assertRegex(formula, rf"{re.escape(sep)}-?\d+{re.escape(sep)}-\d+$")
                battery = lines[str(BATTERY_SERIAL)]
                self.assertRegex(battery, rf"{re.escape(sep)}battery{re.escape(sep)}{re.escape(sep)}{volts}"
                                          rf"{re.escape(sep)}-?\d+{re.escape(sep)}-\d+$")


class WaitTest(unittest.TestCase):
    def test_verify_waits_for_a_slow_beacon_by_its_interval(self):
        # 100103 reports every 20 s: longer than the hearing wait of 15 s.
        run = Run(["configure", str(UNNAMED_SERIAL), "--tx", "0", "--verify"])
        self.assertEqual(0, run.code, run)
        self.assertIn(f"{UNNAMED_SERIAL}: verified", run.out)

    def test_a_batch_listens_for_every_beacon_at_once(self):
        unheard = [424200 + i for i in range(12)]
        text = "serial,tx\n" + "".join(f"{s},0\n" for s in unheard) + f"{FIRST_SERIAL},-20\n{BATTERY_SERIAL},0\n"
        run = Run(["configure", "--from", write_temp(self, text.encode()), "--wait", "8"])
        self.assertEqual(1, run.code, run)
        progress = re.findall(r"^\[(\d+)/14\] (\d+): ([a-z]+(?: [a-z]+)?)\b.*\| (\d+) done, (\d+) waiting, (\d+) failed$",
                              run.err, re.M)
        self.assertEqual(14, len(progress), run)
        # The last row is configured as soon as it is heard, while the twelve
        # rows before it are still being listened for.
        by_serial = {int(p[1]): p for p in progress}
        self.assertEqual("acknowledged", by_serial[FIRST_SERIAL][2])
        self.assertGreaterEqual(int(by_serial[FIRST_SERIAL][4]), 12)
        self.assertEqual("failed", by_serial[BATTERY_SERIAL][2])
        self.assertEqual(["not heard"] * 12, [by_serial[s][2] for s in unheard])
        self.assertEqual(("1", "0", "13"), progress[-1][3:])
        self.assertEqual([configure_payload(FIRST_SERIAL, "BEACON01", 4, -20)], run.frames(CONFIGURE))


class TerminalTableTest(unittest.TestCase):
    """The live table on a terminal."""

    def test_redraws_in_place_and_fits_the_terminal(self):
        run = TerminalRun(["monitor", "--for", "5"], columns=60, rows=8)
        self.assertEqual(0, run.code, run)
        self.assertNotIn("\x1b[2J", run.out)  # a full clear fills the scrollback
        self.assertTrue(run.out.startswith("\x1b[?1049h"), run.out[:20])
        self.assertIn("\x1b[?1049l", run.out)
        screens = run.screens()
        self.assertGreater(len(screens), 1)
        for screen in screens:
            self.assertLessEqual(len(screen), 8, screen)
            for line in screen:
                self.assertLessEqual(len(line), 60, line)
        self.assertRegex(screens[-1][0], r"^#\s+Name\s+Serial")  # short headers
        # The last line: the count, the beacons that do not fit, the link's status.
        self.assertRegex(screens[-1][-1], r"^\d+ beacons, \d+ more - Connected to rf-dongle \(Ctrl\+C ends\)$")

    def test_keep_config_failures_stand_in_the_last_line(self):
        args = ["monitor", "--keep-config", "--for", "12", "--serial", str(FIRST_SERIAL)]
        # (scene, standard error on the table's terminal too, a failure shown)
        for scene, err_on_terminal, failing in (("deaf", True, True), ("deaf", False, True), ("demo", True, False)):
            with self.subTest(scene=scene, err_on_terminal=err_on_terminal):
                run = TerminalRun(args, scene=scene, columns=120, rows=20, err_on_terminal=err_on_terminal)
                self.assertEqual(0, run.code, run)
                self.assertTrue(run.frames(CONFIGURE), "a keep-config send went out")
                last_lines = [screen[-1] for screen in run.screens() if screen]
                shown = [line for line in last_lines if f"keep-config: {FIRST_SERIAL} not acknowledged" in line]
                if failing:
                    self.assertTrue(shown, last_lines)
                    self.assertRegex(shown[-1], r"^1 beacon - keep-config: %d not acknowledged - Connected to "
                                                r"rf-dongle \(Ctrl\+C ends\)$" % FIRST_SERIAL)
                    # The table as it ended, printed whole, says it too.
                    self.assertIn(f"keep-config: {FIRST_SERIAL} not acknowledged", run.out.split("\x1b[?1049l")[-1])
                else:
                    self.assertEqual([], shown)
                if err_on_terminal:
                    # Not written under the table, where the next redraw hides it.
                    self.assertNotIn("sent its settings", run.out)
                else:
                    self.assertIn(f"keep-config: {FIRST_SERIAL} sent its settings, not acknowledged", run.err)

    def test_keep_config_counts_every_beacon_not_reached(self):
        # Every interval beacon is due at once; each unanswered command ends
        # after its attempts while the others wait their turn.
        run = TerminalRun(["monitor", "--keep-config", "--for", "16"], scene="deaf", columns=160, rows=20)
        self.assertEqual(0, run.code, run)
        last = [screen[-1] for screen in run.screens() if screen][-1]
        m = re.search(r" - keep-config: (\d+) not acknowledged \(([\d ]+)\) - Connected to rf-dongle", last)
        self.assertTrue(m, last)
        named = [int(s) for s in m.group(2).split()]
        self.assertEqual(int(m.group(1)), len(named), last)
        self.assertGreaterEqual(len(named), 2, last)
        sent = {int("".join(f[11:15]), 16) for f in run.frames(CONFIGURE)}
        # Only beacons whose command went out: a turn still waiting is no miss.
        self.assertTrue(set(named) <= sent, (named, sent))

    def test_follows_a_resize(self):
        run = TerminalRun(["monitor", "--for", "5"], columns=100, rows=30, resize=(2.5, 40, 30))
        self.assertEqual(0, run.code, run)
        before = split_screens(run.raw_out[:run.resized_at].decode("utf-8", "replace"))
        after = run.screens()[-1]
        self.assertTrue(before, run.out[:200])
        self.assertIn("Packet Count", before[-1][0])
        for line in after:
            self.assertLessEqual(len(line), 40, line)
        self.assertNotIn("Pkts", after[0])

    def test_no_colour_and_dumb_terminals(self):
        run = TerminalRun(["monitor", "--for", "3"], extra_env={"NO_COLOR": "1"})
        self.assertEqual(0, run.code, run)
        self.assertIn("\x1b[H", run.out)
        self.assertNotRegex(run.out, r"\x1b\[3[0-9]m")
        run = TerminalRun(["monitor", "--for", "3"], extra_env={"TERM": "dumb"})
        self.assertEqual(0, run.code, run)
        self.assertNotIn("\x1b", run.out)
        self.assertIn("Serial Number", run.out)


class LocaleTest(unittest.TestCase):
    """An ISO 8859-1 terminal: arguments read and output written in it."""

    def setUp(self):
        if not shutil.which("localedef"):
            self.skipTest("localedef is not installed")
        self.locales = tempfile.mkdtemp(prefix="morv-locale-")
        self.addCleanup(shutil.rmtree, self.locales, True)
        made = subprocess.run(["localedef", "-i", "de_DE", "-f", "ISO-8859-1",
                               os.path.join(self.locales, "de_DE.ISO-8859-1")], capture_output=True)
        if not os.path.isdir(os.path.join(self.locales, "de_DE.ISO-8859-1")):
            self.skipTest("cannot make the de_DE.ISO-8859-1 locale: " + made.stderr.decode())
        self.env = {"LC_ALL": "de_DE.ISO-8859-1", "LOCPATH": self.locales}

    def test_a_latin1_name_typed_in_a_latin1_terminal(self):
        log = tempfile.mktemp()
        master, slave = pty.openpty()
        proc = subprocess.run([MORV.encode(), b"configure", str(FIRST_SERIAL).encode(), b"--name", b"K\xfcche"],
                              env=demo_env("demo", log, self.env), stdout=slave, stderr=subprocess.PIPE,
                              timeout=RUN_TIMEOUT_S)
        os.close(slave)
        out = b""
        while select.select([master], [], [], 0.5)[0]:
            try:
                data = os.read(master, 65536)
            except OSError:
                break
            if not data:
                break
            out += data
        os.close(master)
        frames = [l.split()[1:] for l in read_log(log) if l.startswith("frame " + CONFIGURE)]
        self.assertEqual(0, proc.returncode, proc.stderr)
        self.assertEqual([configure_payload(FIRST_SERIAL, "Küche", 4, 0)], frames)
        self.assertIn(b"name=K\xfcche", out)  # shown in the terminal's own encoding


class CompletionTest(unittest.TestCase):
    SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli", "completion", "morv.bash")

    def complete(self, *words):
        """What Tab offers after `words` in a bash without bash-completion."""
        line = " ".join(words)
        script = (f"source {self.SCRIPT}\nCOMP_WORDS=({line})\nCOMP_CWORD={len(words) - 1}\n"
                  "_morv\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n")
        proc = subprocess.run(["bash", "--norc", "--noprofile", "-c", script], capture_output=True, text=True,
                              cwd=os.path.dirname(self.SCRIPT), timeout=30)
        return proc.returncode, proc.stdout.split(), proc.stderr

    def test_works_without_bash_completion(self):
        self.assertEqual((0, ["monitor"], ""), self.complete("morv", "mon"))
        self.assertEqual((0, ["--separator"], ""), self.complete("morv", "monitor", "--sep"))
        self.assertEqual((0, ["semicolon"], ""), self.complete("morv", "monitor", "--separator", "se"))
        self.assertEqual((0, ["morv.bash"], ""), self.complete("morv", "configure", "--from", "mo"))
        for command in ("devices", "info", "monitor", "configure", "publish"):
            with self.subTest(command=command):
                self.assertEqual((0, ["--dongle"], ""), self.complete("morv", command, "--do"))
                self.assertEqual((0, ["--config"], ""), self.complete("morv", command, "--conf"))
        self.assertEqual((0, ["morv.bash"], ""), self.complete("morv", "publish", "--config", "mo"))


SETTING_TEXTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "core", "settings",
                             "setting_texts.json")


class SettingTextsTest(unittest.TestCase):
    """The interval texts every front end shares, each with its one verdict,
    given to `--interval` and in a CSV cell of `--from` (a row as a
    spreadsheet program writes it, quoted where it needs to be)."""

    def setUp(self):
        with open(SETTING_TEXTS, encoding="utf-8") as f:
            self.rows = json.load(f)["interval"]

    def run_all(self, argument_lists):
        # The runs are independent: side by side, each its own simulated dongle.
        from concurrent.futures import ThreadPoolExecutor
        with ThreadPoolExecutor(max_workers=4) as pool:
            return list(pool.map(Run, argument_lists))

    def check(self, row, run, not_given_payload):
        verdict = row["verdict"]
        if verdict == "taken":
            self.assertEqual(0, run.code, run)
            self.assertEqual([configure_payload(FIRST_SERIAL, "BEACON01", row["value"], 0)], run.frames(CONFIGURE))
        elif verdict == "not given" and not_given_payload is not None:
            self.assertEqual(0, run.code, run)
            self.assertEqual([not_given_payload], run.frames(CONFIGURE))
        else:
            self.assertEqual(2, run.code, run)
            self.assertIn("interval", run.err)
            self.assertIn("nothing was sent", run.err)
            self.assertEqual([], run.frames(CONFIGURE))

    def test_interval_option(self):
        runs = self.run_all([["configure", str(FIRST_SERIAL), "--interval", row["text"]] for row in self.rows])
        for row, run in zip(self.rows, runs):
            with self.subTest(text=row["text"]):
                # A blank option is refused: leaving it out keeps the beacon's own.
                self.check(row, run, None)

    def test_csv_cell(self):
        batches = []
        for row in self.rows:
            out = io.StringIO()
            writer = csv.writer(out, lineterminator="\r\n")
            writer.writerow(["serial", "tx", "interval"])
            writer.writerow([FIRST_SERIAL, "0" if row["verdict"] != "not given" else "-10", row["text"]])
            batches.append(write_temp(self, out.getvalue().encode("utf-8")))
        runs = self.run_all([["configure", "--from", batch] for batch in batches])
        for row, run in zip(self.rows, runs):
            with self.subTest(text=row["text"]):
                # An empty cell keeps the beacon's own interval (4 s).
                self.check(row, run, configure_payload(FIRST_SERIAL, "BEACON01", 4, -10))


if __name__ == "__main__":
    MORV = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
