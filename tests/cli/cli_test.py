#!/usr/bin/env python3
"""Runs the shipped morv-demo as a user would and checks what it prints,
what it writes and how it exits. The simulated dongle's own log
(MORV_DEMO_LOG) shows what reached the dongle.

Usage: cli_test.py MORV_DEMO [TestCase ...]
"""
import csv
import errno
import io
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

MORV = None  # set from argv

# The demo scene's beacons (sim/demo_scene.h).
FIRST_SERIAL = 100101      # interval, every 4 s, "BEACON01"
LATIN1_SERIAL = 100102     # "Küche"
UNNAMED_SERIAL = 100103    # eight 0xFF name bytes
BATTERY_SERIAL = 100104    # battery reports
EMPTY_BATTERY_SERIAL = 100107
CONFIGURE = "2d"

TIME_RE = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$")
# Generous: connecting, a beacon's 4-20 s rhythm, the link's 1-11 s stop.
RUN_TIMEOUT_S = 120


class Run:
    def __init__(self, args, scene="demo", extra_env=None):
        self.log_path = tempfile.mktemp(prefix="morv-demo-log-")
        env = dict(os.environ, MORV_DEMO_SCENE=scene, MORV_DEMO_LOG=self.log_path)
        env.update(extra_env or {})
        proc = subprocess.run([MORV] + args, env=env, capture_output=True, timeout=RUN_TIMEOUT_S)
        self.code = proc.returncode
        self.out = proc.stdout.decode("utf-8")
        self.err = proc.stderr.decode("utf-8")
        self.log = []
        if os.path.exists(self.log_path):
            with open(self.log_path) as f:
                self.log = f.read().splitlines()
            os.unlink(self.log_path)

    def frames(self, command=None):
        frames = [line.split()[1:] for line in self.log if line.startswith("frame")]
        return [f for f in frames if command is None or (f and f[0] == command)]

    def __repr__(self):
        return f"exit {self.code}\nstdout:\n{self.out}\nstderr:\n{self.err}"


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


class InfoTest(unittest.TestCase):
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
        self.assertIn("battery reports", run.out + run.err)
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
                ("serial,colour\n1,red\n", "unknown column")):
            with self.subTest(text=text):
                run = Run(["configure", "--from", self.write(text)])
                self.assertEqual(2, run.code, run)
                self.assertIn(expected, run.err)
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


if __name__ == "__main__":
    MORV = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
