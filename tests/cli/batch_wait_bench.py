#!/usr/bin/env python3
"""How long a batch takes when most of its beacons are not heard: 200 rows,
three of them demo beacons, the rest serial numbers no beacon has. Runs the
given morv-demo once and prints the wall time and the summary line.

Usage: batch_wait_bench.py MORV_DEMO [--rows 200] [--wait 2]
"""
import argparse
import os
import subprocess
import tempfile
import time

HEARD = [100101, 100102, 100106]  # demo beacons that report every 4-10 s


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("morv")
    parser.add_argument("--rows", type=int, default=200)
    parser.add_argument("--wait", default="2")
    args = parser.parse_args()
    serials = HEARD + [900000 + i for i in range(args.rows - len(HEARD))]
    with tempfile.NamedTemporaryFile("w", suffix=".csv", delete=False) as f:
        f.write("serial,tx\n" + "".join(f"{s},0\n" for s in serials))
    command = [args.morv, "configure", "--from", f.name, "--wait", args.wait]
    started = time.monotonic()
    proc = subprocess.run(command, env=dict(os.environ, MORV_DEMO_SCENE="demo"), capture_output=True, text=True)
    elapsed = time.monotonic() - started
    os.unlink(f.name)
    summary = proc.stderr.strip().splitlines()[-1] if proc.stderr.strip() else ""
    print(f"{' '.join(command)}\nexit {proc.returncode}, {elapsed:.1f} s wall time; {summary}")


if __name__ == "__main__":
    main()
