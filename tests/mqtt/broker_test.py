#!/usr/bin/env python3
"""`morv-demo publish` against a real Mosquitto broker.

Each case starts its own broker on 127.0.0.1 on a free port with a config
file of its own (and a password file for the login cases), runs the shipped
morv-demo as a process over the simulated dongle's demo scene, watches the
broker with mosquitto_sub, sends with mosquitto_pub, and stops everything it
started at the end. Usage: broker_test.py CASE MORV_DEMO
"""
import calendar
import json
import os
import pwd
import queue
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
WAIT_S = 30          # generous bound for anything the demo scene does on its own
FIRST_SERIAL = 100101   # demo beacon: interval reports every 4 s
BATTERY_SERIAL = 100104  # demo beacon: battery reports
SITE = "lab"
BASE = "morv/" + SITE
USER, PASSWORD = "fleet", "s3cret-Pa55"


class Fail(Exception):
    pass


# Every process a case starts, so that a failing case leaves none behind.
started = []


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_certificates(tmp, days=2):
    """A CA of the test's own and a server certificate for 127.0.0.1 signed by it (expired if days < 0)."""
    def openssl(*args):
        subprocess.run(["openssl"] + list(args), check=True, capture_output=True)
    ca_key, ca, key, csr, cert = (os.path.join(tmp, n) for n in ("ca.key", "ca.crt", "server.key", "server.csr", "server.crt"))
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=morv test CA",
            "-keyout", ca_key, "-out", ca)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", csr)
    ext = os.path.join(tmp, "san.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-days", str(days),
            "-extfile", ext, "-out", cert)
    return ca, cert, key


class Broker:
    def __init__(self, tmp, with_password, tls=False, cert_days=2):
        self.port = free_port()
        self.tmp = tmp
        self.auth = []
        self.url = f"mqtt://127.0.0.1:{self.port}"
        conf = os.path.join(tmp, "mosquitto.conf")
        # Run as whoever runs the test: a broker started as root would
        # otherwise switch to its own user and could not read our files.
        lines = [f"listener {self.port} 127.0.0.1", "persistence false",
                 "user " + pwd.getpwuid(os.getuid()).pw_name]
        if with_password:
            pw = os.path.join(tmp, "passwords")
            subprocess.run(["mosquitto_passwd", "-b", "-c", pw, USER, PASSWORD], check=True)
            lines += [f"password_file {pw}", "allow_anonymous false"]
            self.auth = ["-u", USER, "-P", PASSWORD]
        else:
            lines += ["allow_anonymous true"]
        if tls:
            ca, cert, key = make_certificates(tmp, cert_days)
            lines += [f"cafile {ca}", f"certfile {cert}", f"keyfile {key}"]
            self.auth += ["--cafile", ca]
            self.url = f"mqtts://127.0.0.1:{self.port}"
        with open(conf, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.conf = conf
        self.proc = None
        self.start()

    def start(self):
        log = open(os.path.join(self.tmp, "broker.log"), "a")
        self.proc = subprocess.Popen(["mosquitto", "-c", self.conf], stdout=log, stderr=log)
        started.append(self.proc)
        deadline = time.time() + WAIT_S
        while time.time() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                time.sleep(0.05)
        raise Fail("the broker did not start")

    def kill(self):
        self.proc.kill()
        self.proc.wait()

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait()


class Watcher:
    """mosquitto_sub on a topic filter; every message as (topic, retained, payload)."""

    def __init__(self, broker, topic="morv/#"):
        self.proc = subprocess.Popen(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1", "-v",
             "-F", "%t\t%r\t%p", "-t", topic] + broker.auth,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, encoding="utf-8", errors="replace")
        started.append(self.proc)
        self.messages = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            topic, retained, payload = (line.rstrip("\n").split("\t", 2) + ["", ""])[:3]
            self.messages.put((topic, retained == "1", payload))

    def wait_for(self, what, predicate, timeout=WAIT_S):
        """The first message (seen before or arriving) for which predicate holds."""
        for m in self.seen:
            if predicate(*m):
                return m
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                m = self.messages.get(timeout=0.2)
            except queue.Empty:
                continue
            self.seen.append(m)
            if predicate(*m):
                return m
        raise Fail("did not see " + what)

    def drain(self):
        """Every message that has arrived, into seen."""
        while not self.messages.empty():
            self.seen.append(self.messages.get())

    def forget(self):
        """Only messages from now on count."""
        while not self.messages.empty():
            self.seen.append(self.messages.get())
        self.seen = []

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def state_of(payload):
    try:
        return json.loads(payload) if payload else None
    except ValueError:
        raise Fail("state is not JSON: " + payload)


class Publisher:
    # The environment every publisher of this kind runs with, beside the caller's own.
    scene_env = {}

    def __init__(self, demo, broker, tmp, extra=(), err_name="publish.err", url=None, site=SITE, env=None):
        # Each publisher's own copy: what one case sets never reaches another's.
        self.env = dict(self.scene_env, **(env or {}))
        self.err_path = os.path.join(tmp, err_name)
        self.err = open(self.err_path, "w")
        self.args = [demo, "publish", "--broker", url or broker.url, "--site", site] + list(extra)
        self.proc = subprocess.Popen(self.args, stdout=subprocess.DEVNULL, stderr=self.err,
                                     env=dict(os.environ, **self.env))
        started.append(self.proc)

    def stderr(self):
        self.err.flush()
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.alive():
            self.proc.send_signal(signal.SIGTERM)
            try:
                return self.proc.wait(timeout=WAIT_S)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                raise Fail("the publisher did not stop on SIGTERM")
        return self.proc.returncode


class Scenario:
    """One case's world: its broker (127.0.0.1 only), and the watchers and
    publishers it starts on it. Leaving it stops them all in reverse order,
    also when a check failed, so that no case leaves a process behind."""

    def __init__(self, demo, tmp, with_password=False, tls=False, cert_days=2):
        self.demo, self.tmp = demo, tmp
        self.broker = Broker(tmp, with_password, tls, cert_days)
        self._stops = [self.broker.stop]

    def watcher(self, topic="morv/#"):
        w = Watcher(self.broker, topic)
        self._stops.append(w.stop)
        return w

    def other_broker(self, tmp, **options):
        """A second broker of the case's, stopped with the rest."""
        b = Broker(tmp, False, **options)
        self._stops.append(b.stop)
        return b

    def publisher(self, *args, env=None, kind=None, **options):
        """The publisher on this broker: the arguments after the broker's as Publisher takes them."""
        pub = (kind or Publisher)(self.demo, self.broker, self.tmp, *args, env=env, **options)
        self._stops.append(pub.stop)
        return pub

    def __enter__(self):
        return self

    def __exit__(self, kind, error, trace):
        failure = None
        for stop in reversed(self._stops):
            try:
                stop()
            except Fail as e:
                failure = failure or e
        # A failed stop is the case's failure unless the case failed first.
        if failure is not None and kind is None:
            raise failure
        return False


def send(broker, topic, payload=None, payload_file=None, qos=1, retain=False):
    args = ["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", str(qos), "-t", topic] + broker.auth
    args += ["-r"] if retain else []
    args += ["-f", payload_file] if payload_file else ["-m", payload]
    subprocess.run(args, check=True, timeout=WAIT_S)


def beacon_topic(serial):
    return f"{BASE}/beacons/{serial}"


def result_of(watcher, topic, outcome, id_=None, timeout=WAIT_S):
    def match(t, _, p):
        if t != topic:
            return False
        r = json.loads(p)
        return r["result"] == outcome and (id_ is None or r.get("id") == id_)
    return json.loads(watcher.wait_for(f"{outcome} on {topic} (id {id_})", match, timeout)[2])


def wait_states_present(watcher):
    # A message that arrives live does not carry the retain flag; the cases
    # that look at retention subscribe afresh.
    watcher.wait_for("status online", lambda t, r, p: t == BASE + "/status" and p == "online")
    watcher.wait_for("the dongle connected",
                     lambda t, r, p: t == BASE + "/dongle" and state_of(p)["connected"] is True)
    for serial in (FIRST_SERIAL, BATTERY_SERIAL):
        watcher.wait_for(f"beacon {serial}",
                         lambda t, r, p, s=serial: t == beacon_topic(s) and p and state_of(p)["serial"] == s)


# ---- cases --------------------------------------------------------------

def case_retained(demo, tmp):
    """A newcomer sees every beacon's state at once, retained; a clean stop clears them."""
    with Scenario(demo, tmp) as world:
        broker = world.broker
        pub = world.publisher()
        first = world.watcher()
        wait_states_present(first)
        first.stop()
        # A subscriber that comes later gets the retained states on subscribing.
        late = world.watcher()
        late.wait_for("retained online", lambda t, r, p: t == BASE + "/status" and r and p == "online")
        state = state_of(late.wait_for("retained beacon state",
                                       lambda t, r, p: t == beacon_topic(FIRST_SERIAL) and r)[2])
        for field in ("time", "last_heard", "serial", "name", "kind", "interval_s", "tx_dbm", "rssi_dbm"):
            if field not in state:
                raise Fail("state lacks " + field + ": " + json.dumps(state))
        battery = state_of(late.wait_for("battery state", lambda t, r, p: t == beacon_topic(BATTERY_SERIAL))[2])
        if battery["kind"] != "battery" or "battery_v" not in battery:
            raise Fail("battery state: " + json.dumps(battery))
        late.forget()
        if pub.stop() != 0:
            raise Fail("publisher exit code " + str(pub.proc.returncode))
        late.wait_for("offline on a clean stop", lambda t, r, p: t == BASE + "/status" and p == "offline")
        late.wait_for("beacon state removed", lambda t, r, p: t == beacon_topic(FIRST_SERIAL) and p == "")
        late.stop()
        after = world.watcher()
        after.wait_for("retained offline", lambda t, r, p: t == BASE + "/status" and r and p == "offline")
        time.sleep(1)  # retained messages arrive at once on subscribing; give them a moment
        after.forget()
        leftovers = [m for m in after.seen if m[0].startswith(BASE + "/beacons/")]
        after.stop()
        if leftovers:
            raise Fail("beacon states left after a clean stop: " + repr(leftovers))


def case_set(demo, tmp):
    """A set reaches the simulated beacon; its next report shows the settings; a repeat is a duplicate."""
    with Scenario(demo, tmp) as world:
        broker = world.broker
        pub = world.publisher()
        w = world.watcher()
        wait_states_present(w)
        result_topic = beacon_topic(FIRST_SERIAL) + "/result"
        send(broker, beacon_topic(FIRST_SERIAL) + "/set", json.dumps({"name": "MQTT-1", "interval": 7, "tx": -20, "id": "t-set"}))
        accepted = result_of(w, result_topic, "accepted", "t-set")
        if accepted["settings"] != {"name": "MQTT-1", "interval_s": 7, "tx_dbm": -20}:
            raise Fail("accepted settings: " + json.dumps(accepted))
        result_of(w, result_topic, "acknowledged", "t-set")
        w.wait_for("the beacon's report with the new settings",
                   lambda t, r, p: t == beacon_topic(FIRST_SERIAL) and p and
                   (lambda s: s["name"] == "MQTT-1" and s["interval_s"] == 7 and s["tx_dbm"] == -20)(json.loads(p)))
        # Only the interval: the name and TX level are filled in from the latest report.
        send(broker, beacon_topic(FIRST_SERIAL) + "/set", json.dumps({"interval": 5, "id": "t-fill"}))
        filled = result_of(w, result_topic, "accepted", "t-fill")
        if filled["settings"] != {"name": "MQTT-1", "interval_s": 5, "tx_dbm": -20}:
            raise Fail("filled-in settings: " + json.dumps(filled))
        result_of(w, result_topic, "acknowledged", "t-fill")
        # The same command id again is not acted on twice.
        send(broker, beacon_topic(FIRST_SERIAL) + "/set", json.dumps({"interval": 6, "id": "t-fill"}))
        result_of(w, result_topic, "duplicate", "t-fill")
        w.stop()


BAD_INPUTS = [
    # (topic segment, payload or None for a huge one, result topic segment, part of the reason)
    (str(FIRST_SERIAL), "{not json", str(FIRST_SERIAL), "not valid JSON"),
    (str(FIRST_SERIAL), '{"interval": 10, "colour": "red"}', str(FIRST_SERIAL), 'unknown field "colour"'),
    (str(FIRST_SERIAL), '{"interval": "10"}', str(FIRST_SERIAL), "whole number"),
    (str(FIRST_SERIAL), '{"tx": 7}', str(FIRST_SERIAL), "not a TX level"),
    (str(FIRST_SERIAL), '{"interval": 100}', str(FIRST_SERIAL), "outside 4-99"),
    (str(FIRST_SERIAL), '{"name": "Caf\u00e9 \u20ac"}', str(FIRST_SERIAL), "ISO 8859-1"),
    (str(FIRST_SERIAL), '{"name": "NINE-CHAR"}', str(FIRST_SERIAL), "at most 8"),
    (str(FIRST_SERIAL), None, str(FIRST_SERIAL), "too large"),
    (str(BATTERY_SERIAL), '{"interval": 10}', str(BATTERY_SERIAL), "battery"),
    ("12ab", '{"interval": 10}', "12ab", "does not name a beacon"),
]


def case_bad_input(demo, tmp):
    """Every bad command gets its reason; nothing reaches the beacon; the publisher carries on."""
    with Scenario(demo, tmp) as world:
        broker = world.broker
        pub = world.publisher()
        w = world.watcher()
        wait_states_present(w)
        huge = os.path.join(tmp, "huge.json")
        with open(huge, "w") as f:
            f.write('{"name": "' + "x" * 1_000_000 + '"}')
        # Wildcards cannot stand in a topic a client publishes to: the broker
        # tool refuses, and nothing reaches the publisher.
        wild = subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-t",
                               BASE + "/beacons/+/set", "-m", '{"interval": 10}'], capture_output=True)
        if wild.returncode == 0:
            raise Fail("a publish to a topic with a wildcard was taken")
        # A serial that is not listed: "not heard" once the wait is over.
        send(broker, beacon_topic(4000000000) + "/set", '{"interval": 10, "id": "nobody"}')
        for segment, payload, result_segment, reason in BAD_INPUTS:
            w.forget()
            topic = f"{BASE}/beacons/{segment}/set"
            if payload is None:
                send(broker, topic, payload_file=huge)
            else:
                send(broker, topic, payload)
            r = result_of(w, f"{BASE}/beacons/{result_segment}/result", "refused")
            if reason not in r.get("reason", ""):
                raise Fail(f"{payload and payload[:40]!r}: reason {r.get('reason')!r} lacks {reason!r}")
        nobody = result_of(w, beacon_topic(4000000000) + "/result", "not heard", "nobody")
        if "accepted" in [json.loads(p)["result"] for t, _, p in w.seen if t.endswith("/result")]:
            raise Fail("a bad command was accepted")
        # The beacon still reports its own settings, and the publisher still publishes.
        w.forget()
        state = state_of(w.wait_for("a later state of the beacon",
                                    lambda t, r, p: t == beacon_topic(FIRST_SERIAL) and p)[2])
        if state["name"] != "BEACON01" or state["interval_s"] != 4:
            raise Fail("the beacon's settings changed: " + json.dumps(state))
        if not pub.alive():
            raise Fail("the publisher ended")
        del nobody
        w.stop()
        if pub.stop() != 0:
            raise Fail("publisher exit code " + str(pub.proc.returncode))


def case_broker_restart(demo, tmp):
    """The broker dies and comes back (with nothing retained): the publisher reconnects and sends everything again."""
    with Scenario(demo, tmp) as world:
        broker = world.broker
        pub = world.publisher()
        w = world.watcher()
        wait_states_present(w)
        w.stop()
        broker.kill()
        time.sleep(2)  # the dongle side keeps running meanwhile
        broker.start()
        again = world.watcher()
        wait_states_present(again)
        again.stop()
        if not pub.alive():
            raise Fail("the publisher ended while the broker was away")


def case_last_will(demo, tmp):
    """The publisher is killed: the broker sends its last will, "offline", retained."""
    with Scenario(demo, tmp) as world:
        broker = world.broker
        pub = world.publisher()
        w = world.watcher()
        wait_states_present(w)
        w.forget()
        pub.proc.kill()
        pub.proc.wait()
        w.wait_for("the last will", lambda t, r, p: t == BASE + "/status" and p == "offline")
        w.stop()
        later = world.watcher()
        later.wait_for("the last will, retained", lambda t, r, p: t == BASE + "/status" and r and p == "offline")
        later.stop()


def case_password(demo, tmp):
    """A broker with a password file: the password comes from a file or the environment, never the command line."""
    pw_file = os.path.join(tmp, "mqtt-password")
    with open(pw_file, "w") as f:
        f.write(PASSWORD + "\n")
    with Scenario(demo, tmp, with_password=True) as world:
        pub = world.publisher(["--username", USER, "--password-file", pw_file])
        w = world.watcher()
        wait_states_present(w)
        w.stop()
        if pub.stop() != 0:
            raise Fail("publisher exit code " + str(pub.proc.returncode))
        if PASSWORD in pub.stderr() or any(PASSWORD in a for a in pub.args):
            raise Fail("the password shows")
        # From the environment.
        pub = world.publisher(["--username", USER], env={"MORV_MQTT_PASSWORD": PASSWORD})
        w = world.watcher()
        wait_states_present(w)
        w.stop()
        pub.stop()
        # A wrong password: refused, said once, and the password is not shown.
        pub = world.publisher(["--username", USER], env={"MORV_MQTT_PASSWORD": "wrong-one"})
        deadline = time.time() + WAIT_S
        while "refused" not in pub.stderr() and time.time() < deadline:
            time.sleep(0.2)
        text = pub.stderr()
        if "refused" not in text or "wrong-one" in text:
            raise Fail("wrong password: " + text)
        if not pub.alive():
            raise Fail("the publisher ended on a refused login (it should keep trying)")


def wait_for_text(pub, text, timeout=WAIT_S):
    deadline = time.time() + timeout
    while text not in pub.stderr() and time.time() < deadline:
        time.sleep(0.2)
    if text not in pub.stderr():
        raise Fail(f"{text!r} was not said: {pub.stderr()!r}")


def case_tls(demo, tmp):
    """mqtts:// with --cafile; an untrusted, misnamed or expired certificate is refused and named; back-off as plain."""
    with Scenario(demo, tmp, tls=True) as world:
        broker = world.broker
        ca = os.path.join(tmp, "ca.crt")
        pub = world.publisher(["--cafile", ca])
        w = world.watcher()
        wait_states_present(w)
        # The broker goes away: said at once, and retried from 1 s, as plain MQTT does.
        broker.kill()
        wait_for_text(pub, "Connection refused", timeout=10)
        w.stop()
        broker.start()
        w = world.watcher()
        w.wait_for("online again within the first back-off steps",
                   lambda t, r, p: t == BASE + "/status" and p == "online", timeout=15)
        w.forget()
        if pub.stop() != 0:
            raise Fail("publisher exit code " + str(pub.proc.returncode))
        w.wait_for("offline on a clean stop", lambda t, r, p: t == BASE + "/status" and p == "offline")
        expired_dir = os.path.join(tmp, "expired")
        os.mkdir(expired_dir)
        expired = world.other_broker(expired_dir, tls=True, cert_days=-1)
        for name, url, cafile, reason in [
            # The system's CA certificates do not know our test CA.
            ("untrusted", broker.url, None, "not trusted"),
            ("misnamed", f"mqtts://localhost:{broker.port}", ca, "not made out for"),
            ("expired", expired.url, os.path.join(expired_dir, "ca.crt"), "expired"),
        ]:
            w.forget()
            bad = world.publisher(["--cafile", cafile] if cafile else [], name + ".err", url)
            wait_for_text(bad, reason)
            if any(t == BASE + "/status" and p == "online" for t, _, p in w.seen) or not bad.alive():
                raise Fail(f"{name}: the publisher connected, or ended")
            bad.stop()
        w.stop()


def case_ghosts(demo, tmp):
    """States a killed run left are removed by the next run; SIGHUP stops cleanly."""
    with Scenario(demo, tmp) as world:
        broker = world.broker
        ghost = 999999
        # What a run killed earlier left: a beacon no longer heard, and one still heard.
        send(broker, beacon_topic(ghost), json.dumps({"serial": ghost, "kind": "interval", "interval_s": 4}), retain=True)
        send(broker, beacon_topic(BATTERY_SERIAL), json.dumps({"serial": BATTERY_SERIAL, "kind": "battery"}), retain=True)
        send(broker, beacon_topic(ghost) + "/availability", "online", retain=True)
        send(broker, BASE + "/status", "offline", retain=True)  # its last will
        w = world.watcher()
        pub = world.publisher()
        wait_states_present(w)
        # The ghost is not live: said so before the site is online again.
        live = [(t, p) for t, r, p in w.seen if not r]
        said_offline = (beacon_topic(ghost) + "/availability", "offline")
        if said_offline not in live or live.index(said_offline) > live.index((BASE + "/status", "online")):
            raise Fail("the ghost was not offline before the status said online: " + repr(live[:12]))
        # Two of its 4 s intervals and the margin: gone within about 18 s.
        w.wait_for("the ghost's state removed", lambda t, r, p: t == beacon_topic(ghost) and p == "", timeout=40)
        w.wait_for("the ghost's availability removed",
                   lambda t, r, p: t == beacon_topic(ghost) + "/availability" and p == "")
        removed = [t for t, _, p in w.seen if p == "" and not t.startswith(beacon_topic(ghost))]
        if removed:
            raise Fail("states of beacons still heard were removed: " + repr(removed))
        w.forget()
        pub.proc.send_signal(signal.SIGHUP)
        if pub.proc.wait(timeout=WAIT_S) != 0:
            raise Fail("exit code on SIGHUP: " + str(pub.proc.returncode))
        w.wait_for("offline on SIGHUP", lambda t, r, p: t == BASE + "/status" and p == "offline")
        w.wait_for("beacon state removed on SIGHUP", lambda t, r, p: t == beacon_topic(FIRST_SERIAL) and p == "")
        w.stop()


def case_commands(demo, tmp):
    """A retained set, a misplaced one and a non-canonical serial are refused; 8.0 is 8; none kept while away."""
    with Scenario(demo, tmp) as world:
        broker = world.broker
        pub = world.publisher()
        w = world.watcher()
        wait_states_present(w)
        result_topic = beacon_topic(FIRST_SERIAL) + "/result"
        # A live retained publish: the flag reaches the publisher, which refuses it.
        send(broker, beacon_topic(FIRST_SERIAL) + "/set", json.dumps({"name": "RETAIN", "id": "r1"}), retain=True)
        r = result_of(w, result_topic, "refused", "r1")
        if "retained" not in r.get("reason", ""):
            raise Fail("retained set: " + json.dumps(r))
        send(broker, beacon_topic(FIRST_SERIAL) + "/set", "", retain=True)  # clear it off the broker
        for topic in (BASE + "/set", BASE + "/beacons/set"):
            w.forget()
            send(broker, topic, '{"interval": 10}')
            r = result_of(w, BASE + "/result", "refused")
            if "beacons/SERIAL/set" not in r.get("reason", ""):
                raise Fail(topic + ": " + json.dumps(r))
        send(broker, f"{BASE}/beacons/0{FIRST_SERIAL}/set", '{"interval": 10, "id": "zero"}')
        r = result_of(w, f"{BASE}/beacons/0{FIRST_SERIAL}/result", "refused", "zero")
        if "leading zeros" not in r.get("reason", ""):
            raise Fail("non-canonical serial: " + json.dumps(r))
        # As a Home Assistant template writes a number.
        send(broker, beacon_topic(FIRST_SERIAL) + "/set", '{"interval": 8.0, "id": "float"}')
        if result_of(w, result_topic, "accepted", "float")["settings"]["interval_s"] != 8:
            raise Fail("8.0 was not taken as 8")
        result_of(w, result_topic, "acknowledged", "float")
        # Sent while the publisher is away (a clean stop, then a kill): never carried out.
        for stop in ("clean", "kill"):
            if stop == "clean":
                pub.stop()
            else:
                pub.proc.kill()
                pub.proc.wait()
            w.wait_for("offline", lambda t, r, p: t == BASE + "/status" and p == "offline")
            w.forget()
            send(broker, beacon_topic(FIRST_SERIAL) + "/set", json.dumps({"name": "LATE", "id": "late-" + stop}))
            pub = world.publisher()
            wait_states_present(w)
            # Absence cannot be waited for: watch for two of the beacon's 4 s
            # intervals and the command wait's own margin.
            time.sleep(10)
            w.drain()
            late = [p for t, _, p in w.seen if t == result_topic and "late-" in p]
            states = [state_of(p) for t, _, p in w.seen if t == beacon_topic(FIRST_SERIAL) and p]
            if late or any(st["name"] == "LATE" for st in states):
                raise Fail(f"a command sent while the publisher was away ({stop}) was carried out: {late}")
        w.stop()


def case_takeover(demo, tmp):
    """Two publishers for one site: they tell of it, and the one cut off most gives up with exit code 6."""
    with Scenario(demo, tmp) as world:
        broker = world.broker
        first = world.publisher()
        w = world.watcher()
        wait_states_present(w)
        w.stop()
        second = world.publisher(err_name="second.err")
        deadline = time.time() + 90
        while first.alive() and second.alive() and time.time() < deadline:
            time.sleep(0.2)
        gone = [p for p in (first, second) if not p.alive()]
        if not gone:
            raise Fail("neither publisher gave up")
        if gone[0].proc.returncode != 6 or "took over" not in gone[0].stderr():
            raise Fail(f"exit {gone[0].proc.returncode}: {gone[0].stderr()!r}")
        other = second if gone[0] is first else first
        code = other.proc.wait(timeout=WAIT_S) if not other.alive() else other.stop()
        if code not in (0, 6) or "took over" not in other.stderr():
            raise Fail(f"the other publisher: exit {code}, {other.stderr()!r}")


def case_no_dongle(demo, tmp):
    """No dongle: the publisher runs and says so; a dongle it may not open: exit 4, naming the udev rule."""
    with Scenario(demo, tmp) as world:
        broker = world.broker
        pub = world.publisher(env={"MORV_DEMO_SCENE": "none"})
        w = world.watcher()
        w.wait_for("status online", lambda t, r, p: t == BASE + "/status" and p == "online")
        w.wait_for("the dongle not connected",
                   lambda t, r, p: t == BASE + "/dongle" and state_of(p)["connected"] is False)
        w.stop()
        if pub.stop() != 0:
            raise Fail("publisher exit code " + str(pub.proc.returncode))
        r = subprocess.run([demo, "publish", "--broker", broker.url, "--site", SITE], capture_output=True, text=True,
                           timeout=WAIT_S, env=dict(os.environ, MORV_DEMO_SCENE="no-permission"))
        if r.returncode != 4 or "69-morv-dongle.rules" not in r.stderr:
            raise Fail(f"no permission: exit {r.returncode}, {r.stderr!r}")


def check_refusals(demo, base, cases, env=None):
    """Each (arguments, words) of the table: `publish` with base + arguments ends at once with exit code 2 and a message holding the words."""
    for args, words in cases:
        r = subprocess.run([demo, "publish"] + base + args, capture_output=True, text=True, timeout=WAIT_S,
                           env=dict(os.environ, **(env or {})))
        if r.returncode != 2 or words not in (r.stderr + r.stdout):
            raise Fail(f"{args}: exit {r.returncode}, {r.stderr + r.stdout!r}")


def case_usage(demo, tmp):
    """Bad options: exit code 2 with a message, nothing started (no broker listens: a hang fails)."""
    empty, blank_line = os.path.join(tmp, "empty-password"), os.path.join(tmp, "blank-password")
    open(empty, "w").close()
    with open(blank_line, "w") as f:
        f.write("\r\nsecond line\n")
    check_refusals(demo, [], [
        (["--broker", "http://127.0.0.1"], "mqtt://"),
        (["--broker", "mqtt://127.0.0.1:0"], "port"),
        (["--broker", "mqtt://127.0.0.1", "--site", "a/b"], "must not contain /"),
        (["--broker", "mqtt://127.0.0.1", "--site", "x", "--topic-prefix", "m+"], "wildcards"),
        (["--broker", "mqtt://127.0.0.1", "--site", "x", "--min-interval", "-1"], "min-interval"),
        (["--broker", "mqtt://127.0.0.1", "--site", "x", "--password", "p"], "password"),
        (["--broker", "mqtt://127.0.0.1", "--site", "x", "--min-interval", "nan"], "--min-interval"),
        (["--broker", "mqtt://127.0.0.1", "--site", "x", "--for", "nan"], "--for"),
        (["--broker", "mqtt://127.0.0.1", "--site", "x", "--username", "u", "--password-file", tmp],
         "password file"),
        (["--broker", "mqtts://127.0.0.1", "--site", "x", "--cafile", sys.argv[0]], "no PEM certificate"),
        (["--broker", "mqtt://127.0.0.1", "--site", ""], "--site must not be empty"),
        (["--broker", "mqtt://127.0.0.1", "--site", "x", "--username", "u", "--password-file", empty],
         "is empty"),
        (["--broker", "mqtt://127.0.0.1", "--site", "x", "--username", "u", "--password-file", blank_line],
         "is empty"),
        (["--broker", "mqtt://127.0.0.1", "--site", "x", "--serial", "0100101"], "leading zeros"),
        (["--broker", "mqtt://127.0.0.1", "--site", "x", "--forget-site", "--serial", "1"], "--forget-site"),
        # Texts the broker takes only as UTF-8 without controls: named at
        # start, not left to fail at the client library or the broker.
        (["--broker", "mqtt://127.0.0.1", "--site", "hall\x1b]0;x\x07"], "site name must not contain control"),
        (["--broker", "mqtt://127.0.0.1", "--site", "hall\u009b"], "site name must not contain control"),
        (["--broker", "mqtt://127.0.0.1", "--site", "x", "--topic-prefix", "m\udcff"], "prefix is not valid UTF-8"),
        (["--broker", "mqtt://127.0.0.1", "--site", "x", "--ha-discovery", "--ha-prefix", "ha\x1b"],
         "--ha-prefix: the topic prefix must not contain control"),
        (["--broker", "mqtt://127.0.0.1", "--site", "x", "--username", "u\udcff"], "--username: the user name is not"),
    ])


# ---- Home Assistant discovery --------------------------------------------
# What Home Assistant's MQTT documentation says each platform takes, written
# out here from it: the required keys, every key it knows (the abbreviated
# forms map to these), the units each device class allows.

HA_COMMON_KEYS = {"availability", "availability_mode", "availability_template", "availability_topic", "device",
                  "enabled_by_default", "encoding", "entity_category", "entity_picture", "icon",
                  "json_attributes_template", "json_attributes_topic", "name", "object_id", "default_entity_id",
                  "origin", "payload_available", "payload_not_available", "qos", "unique_id", "platform"}
HA_PLATFORMS = {
    # platform: (required keys, further keys it knows)
    "sensor": ({"state_topic"}, {"device_class", "expire_after", "force_update", "last_reset_value_template",
                                 "options", "suggested_display_precision", "state_class", "unit_of_measurement",
                                 "value_template"}),
    "binary_sensor": ({"state_topic"}, {"device_class", "expire_after", "force_update", "off_delay", "payload_off",
                                        "payload_on", "value_template"}),
    "text": ({"command_topic"}, {"command_template", "max", "min", "mode", "pattern", "retain", "state_topic",
                                 "value_template"}),
    "select": ({"command_topic", "options"}, {"command_template", "optimistic", "retain", "state_topic",
                                              "value_template"}),
    "number": ({"command_topic"}, {"command_template", "device_class", "max", "min", "mode", "optimistic",
                                   "payload_reset", "retain", "state_topic", "step", "unit_of_measurement",
                                   "value_template"}),
    "event": ({"state_topic", "event_types"}, {"device_class", "value_template"}),
}
HA_ABBREVIATIONS = {
    "avty": "availability", "avty_mode": "availability_mode", "avty_tpl": "availability_template",
    "avty_t": "availability_topic", "dev": "device", "dev_cla": "device_class", "en": "enabled_by_default",
    "ent_cat": "entity_category", "exp_aft": "expire_after", "frc_upd": "force_update", "ic": "icon",
    "json_attr_t": "json_attributes_topic", "json_attr_tpl": "json_attributes_template", "o": "origin",
    "pl_avail": "payload_available", "pl_not_avail": "payload_not_available", "stat_t": "state_topic",
    "stat_cla": "state_class", "unit_of_meas": "unit_of_measurement", "val_tpl": "value_template",
    "cmd_t": "command_topic", "cmd_tpl": "command_template", "uniq_id": "unique_id", "ops": "options",
    "ptrn": "pattern", "evt_typ": "event_types", "sug_dsp_prc": "suggested_display_precision",
    "pl_on": "payload_on", "pl_off": "payload_off", "opt": "optimistic", "ret": "retain", "obj_id": "object_id",
}
HA_DEVICE_ABBREVIATIONS = {"ids": "identifiers", "mf": "manufacturer", "mdl": "model", "sw": "sw_version",
                           "hw": "hw_version", "sn": "serial_number", "cns": "connections", "sa": "suggested_area",
                           "cu": "configuration_url", "via_device": "via_device", "name": "name"}
HA_DEVICE_KEYS = set(HA_DEVICE_ABBREVIATIONS.values()) | {"model_id"}
HA_ORIGIN_ABBREVIATIONS = {"sw": "sw_version", "url": "support_url", "name": "name"}
HA_UNITS = {  # device class: the units it allows (None: none at all)
    "signal_strength": {"dB", "dBm"},
    "voltage": {"V", "mV", "\u00b5V", "kV", "MV"},
    "duration": {"d", "h", "min", "s", "ms", "\u00b5s"},
    "timestamp": None,
    "connectivity": None,
}
HA_STATE_CLASSES = {"measurement", "total", "total_increasing", "measurement_angle"}


def expand(config, abbreviations):
    return {abbreviations.get(k, k): v for k, v in config.items()}


def check_ha_config(topic, payload):
    """The faults Home Assistant would log (or take silently) for this config; [] when none."""
    faults = []
    platform = topic.split("/")[1]
    try:
        config = json.loads(payload)
    except ValueError:
        return [f"{topic}: not JSON"]
    if platform not in HA_PLATFORMS:
        return [f"{topic}: platform {platform} is not one we announce"]
    config = expand(config, HA_ABBREVIATIONS)
    required, known = HA_PLATFORMS[platform]
    faults += [f"{topic}: lacks {k}" for k in sorted(required - config.keys())]
    faults += [f"{topic}: unknown key {k}" for k in sorted(config.keys() - required - known - HA_COMMON_KEYS)]
    for key in ("unique_id", "device", "origin", "name"):
        if key not in config:
            faults.append(f"{topic}: lacks {key}")
    device = expand(config.get("device", {}), HA_DEVICE_ABBREVIATIONS)
    faults += [f"{topic}: unknown device key {k}" for k in sorted(device.keys() - HA_DEVICE_KEYS)]
    if not device.get("identifiers"):
        faults.append(f"{topic}: the device has no identifiers")
    if "name" not in expand(config.get("origin", {}), HA_ORIGIN_ABBREVIATIONS):
        faults.append(f"{topic}: origin without a name")
    if device.get("name") and device["name"] in str(config.get("name", "")):
        faults.append(f"{topic}: the entity's name repeats the device's")
    for entry in config.get("availability", []):
        if "topic" not in expand(entry, {"t": "topic", "val_tpl": "value_template"}):
            faults.append(f"{topic}: availability entry without a topic")
    if "availability" in config and "availability_topic" in config:
        faults.append(f"{topic}: availability and availability_topic together")
    if config.get("availability_mode", "latest") not in ("all", "any", "latest"):
        faults.append(f"{topic}: availability_mode {config['availability_mode']}")
    if "qos" in config and config["qos"] not in (0, 1, 2):
        faults.append(f"{topic}: qos {config['qos']}")
    device_class = config.get("device_class")
    unit = config.get("unit_of_measurement")
    if device_class is not None:
        if device_class not in HA_UNITS:
            faults.append(f"{topic}: device class {device_class} is not one we expect")
        elif HA_UNITS[device_class] is None and unit is not None:
            faults.append(f"{topic}: {device_class} takes no unit, got {unit}")
        elif HA_UNITS[device_class] is not None and unit not in HA_UNITS[device_class]:
            faults.append(f"{topic}: {device_class} does not take the unit {unit}")
    if "state_class" in config and (config["state_class"] not in HA_STATE_CLASSES or device_class == "timestamp"):
        faults.append(f"{topic}: state class {config['state_class']}")
    if platform == "sensor" and config.get("entity_category") not in (None, "diagnostic"):
        faults.append(f"{topic}: a sensor's entity category can only be diagnostic")
    if "expire_after" in config and (not isinstance(config["expire_after"], int) or config["expire_after"] < 60):
        faults.append(f"{topic}: expire_after {config['expire_after']}")
    return faults


def render(template, payload):
    """A template as Home Assistant renders it for a message: `value`, and `value_json` when it is JSON."""
    import jinja2
    variables = {"value": payload}
    try:
        variables["value_json"] = json.loads(payload)
    except ValueError:
        pass
    return jinja2.Environment().from_string(template).render(**variables)


def retained_under(broker, topic_filter, settle_s=2):
    """Every retained message under the filter, as {topic: payload}."""
    w = Watcher(broker, topic_filter)
    time.sleep(settle_s)  # retained messages come at once on subscribing
    w.stop()
    got = []
    while not w.messages.empty():
        got.append(w.messages.get())
    return {t: p for t, r, p in got if r and p}


def ha_configs_of(configs, serial):
    return {t: json.loads(p) for t, p in configs.items() if f"/{serial}_" in t}


def case_ha_discovery(demo, tmp):
    """Every config Home Assistant gets is valid for its platform, its templates give sensible values, and a newly heard beacon is announced at once."""
    with Scenario(demo, tmp) as world:
        broker = world.broker
        w = world.watcher("#")
        pub = world.publisher(["--ha-discovery"])
        wait_states_present(w)
        late = 100110  # the demo's beacon first heard 20 s after the dongle came up
        config_topic = f"homeassistant/sensor/morv_{SITE}/{late}_rssi/config"
        w.wait_for("the late beacon's config", lambda t, r, p: t == config_topic and p)
        announced_at = time.time()
        first = state_of(w.wait_for("its first state", lambda t, r, p: t == beacon_topic(late) and p)[2])
        heard = first["last_heard"]
        configs = retained_under(broker, "homeassistant/#")
        states = retained_under(broker, BASE + "/#")
        faults = []
        unique_ids = [json.loads(p).get("unique_id") for p in configs.values()]
        if len(set(unique_ids)) != len(unique_ids):
            faults.append("unique_id used twice")
        for topic, payload in sorted(configs.items()):
            faults += check_ha_config(topic, payload)
            config = json.loads(payload)
            state = states.get(config.get("state_topic", ""))
            if state is None or config.get("state_topic", "").endswith("/result"):
                continue
            value = render(config["value_template"], state)
            platform = topic.split("/")[1]
            if config.get("state_class") == "measurement" or platform == "number":
                try:
                    float(value)
                except ValueError:
                    faults.append(f"{topic}: {value!r} is not a number")
            if config.get("device_class") == "timestamp" and not value.endswith("Z"):
                faults.append(f"{topic}: {value!r} is not a time with its zone")
            if platform == "select" and value not in config["options"]:
                faults.append(f"{topic}: {value!r} is not an option")
            if platform == "text" and not (re.fullmatch(config["pattern"], value) and len(value) <= config["max"]):
                faults.append(f"{topic}: {value!r} does not fit the text's own rules")
            if platform == "binary_sensor" and value not in ("ON", "OFF"):
                faults.append(f"{topic}: {value!r}")
            # An emptied state (the beacon left the table) gives no value, not an error.
            if render(config["value_template"], "") not in ("None", "", "OFF"):
                faults.append(f"{topic}: an empty state renders {render(config['value_template'], '')!r}")
        if faults:
            raise Fail("\n".join(faults))
        interval_entities = {t.split("/")[3].split("_", 1)[1] for t in ha_configs_of(configs, FIRST_SERIAL)}
        battery_entities = {t.split("/")[3].split("_", 1)[1] for t in ha_configs_of(configs, BATTERY_SERIAL)}
        if interval_entities != {"rssi", "interval", "tx", "last_heard", "name", "set_tx", "set_interval", "command"}:
            raise Fail("interval beacon's entities: " + repr(interval_entities))
        if battery_entities != {"rssi", "battery", "tx", "last_heard"}:
            raise Fail("battery beacon's entities: " + repr(battery_entities))
        rssi = json.loads(configs[f"homeassistant/sensor/morv_{SITE}/{FIRST_SERIAL}_rssi/config"])
        if rssi["device"]["via_device"] != f"morv_{SITE}_dongle" or "expire_after" in rssi:
            raise Fail("rssi config: " + json.dumps(rssi))
        # Every entity but Last heard needs the publisher online and its beacon heard.
        for topic, payload in configs.items():
            config = json.loads(payload)
            wanted = [{"topic": BASE + "/status"}]
            # Last heard stays true, and a command's result is news, heard or not.
            if "/dongle_" not in topic and not topic.endswith(("_last_heard/config", "_command/config")):
                wanted.append({"topic": beacon_topic(topic.split("/")[3].split("_")[0]) + "/availability"})
            if config["availability"] != wanted or (len(wanted) > 1 and config.get("availability_mode") != "all"):
                raise Fail(f"{topic}: availability {config['availability']} {config.get('availability_mode')}")
            if topic.split("/")[1] in ("text", "select", "number") and config.get("qos") != 1:
                raise Fail(f"{topic}: a control without qos 1")
            for entry in config["availability"]:
                if states.get(entry["topic"]) not in ("online",):
                    raise Fail(f"{topic}: {entry['topic']} is {states.get(entry['topic'])!r}, not online")
        dongle = json.loads(configs[f"homeassistant/binary_sensor/morv_{SITE}/dongle_connected/config"])
        if dongle["device"].get("sw_version") != "1.27" or dongle["device"].get("serial_number") != "DEMO-0001":
            raise Fail("the dongle's device lacks its firmware or serial number: " + json.dumps(dongle))
        heard_at = calendar.timegm(time.strptime(heard[:19], "%Y-%m-%dT%H:%M:%S")) + float(heard[19:-1] or 0)
        beacons = [t for t in states if t.startswith(BASE + "/beacons/") and t.count("/") == 3]
        print(f"figure: {len(configs)} configs retained for {len(beacons)} beacons and the dongle; "
              f"beacon {late} announced {1000 * (announced_at - heard_at):.0f} ms after its first report "
              f"(including the subscriber's own delay)")
        w.stop()
        if pub.stop() != 0:
            raise Fail("publisher exit code " + str(pub.proc.returncode))
        if retained_under(broker, "homeassistant/#") != configs:
            raise Fail("a clean stop changed the configs (they stay; the entities go unavailable)")


def ha_command(broker, config, value):
    """Publishes to a control as Home Assistant does: the command template rendered with the value, QoS 0, not retained."""
    import jinja2
    payload = jinja2.Environment().from_string(config["command_template"]).render(value=value)
    send(broker, config["command_topic"], payload, qos=0)
    return payload


def case_ha_commands(demo, tmp):
    """The text, select and number controls, used as Home Assistant uses them, reach the simulated beacon; results become events."""
    with Scenario(demo, tmp) as world:
        broker = world.broker
        w = world.watcher("#")
        pub = world.publisher(["--ha-discovery"])
        wait_states_present(w)
        configs = ha_configs_of(retained_under(broker, "homeassistant/#"), FIRST_SERIAL)
        by_entity = {t.split("/")[3].split("_", 1)[1]: c for t, c in configs.items()}
        text, select, number, event = (by_entity[k] for k in ("name", "set_tx", "set_interval", "command"))
        # Home Assistant checks a text against the config's own rules before it sends it.
        for bad in ("NINE-CHAR", "Caf\u00e9\u20ac", "Tab\there"):
            if re.fullmatch(text["pattern"], bad) and len(bad) <= text["max"]:
                raise Fail(f"the name control lets {bad!r} through")
        result_topic = beacon_topic(FIRST_SERIAL) + "/result"
        for config, value, field, expected in [
            (text, "K\u00fcche 2", "name", "K\u00fcche 2"),
            (select, "-20", "tx_dbm", -20),
            (number, 7.0, "interval_s", 7),  # Home Assistant's numbers are floats
        ]:
            w.forget()
            payload = ha_command(broker, config, value)
            result_of(w, result_topic, "acknowledged")
            w.wait_for(f"{payload} in the beacon's next report",
                       lambda t, r, p: t == beacon_topic(FIRST_SERIAL) and p and json.loads(p)[field] == expected)
        # A refused command is an event with its reason, for the logbook.
        w.forget()
        send(broker, beacon_topic(FIRST_SERIAL) + "/set", '{"interval": 100}')
        refused = w.wait_for("the refusal", lambda t, r, p: t == result_topic)[2]
        rendered = json.loads(render(event["value_template"], refused))
        if rendered["event_type"] != "refused" or "4-99" not in rendered["reason"] or \
                rendered["event_type"] not in event["event_types"]:
            raise Fail("the refusal as an event: " + json.dumps(rendered))
        w.stop()


def case_ha_lifecycle(demo, tmp):
    """Leftover configs are settled at start, --serial/--serials-file limit what is published, a silent beacon is forgotten, Home Assistant's birth gets everything again."""
    with Scenario(demo, tmp) as world:
        broker = world.broker
        node = f"homeassistant/sensor/morv_{SITE}"
        leftovers = {
            f"{node}/100102_rssi/config": "removed",     # a beacon we no longer publish (not in the lists)
            f"{node}/100101_colour/config": "removed",   # an entity this program does not have
            f"{node}/999999_rssi/config": "forgotten",   # listed, never heard: kept until forgotten
            f"{node}/100101_rssi/config": "kept",        # ours
            "homeassistant/sensor/morv_other/100101_rssi/config": "untouched",  # another publisher's
        }
        for topic in leftovers:
            subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-r", "-q", "1", "-t", topic,
                            "-m", '{"name":"old"}'], check=True, timeout=WAIT_S)
        serials_file = os.path.join(tmp, "serials")
        with open(serials_file, "w") as f:
            f.write("# our beacons\n100104\n  100108   # the terrace, silent after 30 s\n\n999999\n")
        forget_s = 12
        w = world.watcher("#")
        started_at = time.time()
        pub = world.publisher(["--ha-discovery", "--ha-forget-after", str(forget_s), "--serial", "100101",
                                            "--serials-file", serials_file])
        for topic, fate in leftovers.items():
            if fate == "removed":
                w.wait_for(f"{topic} removed", lambda t, r, p, x=topic: t == x and not p, timeout=10)
        terrace = f"{node}/100108_rssi/config"
        w.wait_for("the terrace announced", lambda t, r, p: t == terrace and p)
        w.wait_for("999999 forgotten", lambda t, r, p: t == f"{node}/999999_rssi/config" and not p,
                   timeout=forget_s + WAIT_S)
        if time.time() - started_at < forget_s:
            raise Fail("999999 was forgotten before --ha-forget-after")
        w.wait_for("the terrace forgotten after it fell silent", lambda t, r, p: t == terrace and not p,
                   timeout=30 + forget_s + WAIT_S)
        published = {t for t, r, p in w.seen if p and t not in leftovers}
        for serial in ("100102", "100103", "100105"):
            if any(serial in t for t in published):
                raise Fail(f"beacon {serial} is not in the lists but was published")
        if any(t == "homeassistant/sensor/morv_other/100101_rssi/config" and not p for t, r, p in w.seen):
            raise Fail("another publisher's config was removed")
        # Home Assistant restarts: everything again, the configs before the states.
        w.forget()
        send(broker, "homeassistant/status", "online", qos=0)
        said_at = time.time()
        rssi = f"{node}/100101_rssi/config"
        w.wait_for("the configs again", lambda t, r, p: t == rssi and p, timeout=10)
        delay = time.time() - said_at
        w.wait_for("the states again", lambda t, r, p: t == beacon_topic(FIRST_SERIAL) and p)
        if delay < 0.9:
            raise Fail(f"answered Home Assistant's birth after {delay:.2f} s, without the random delay")
        w.stop()
        if pub.stop() != 0:
            raise Fail("publisher exit code " + str(pub.proc.returncode))


def case_ha_same_client(demo, tmp):
    """A run killed and started again (the same client id) still settles what the first left; a retained birth said live re-announces."""
    with Scenario(demo, tmp) as world:
        broker = world.broker
        node = f"homeassistant/sensor/morv_{SITE}"
        dropped = f"{node}/{FIRST_SERIAL}_rssi/config"
        kept_serial = 100102
        kept = f"{node}/{kept_serial}_rssi/config"
        w = world.watcher("#")
        first = world.publisher(["--ha-discovery"], err_name="first.err")
        w.wait_for("the first run's config", lambda t, r, p: t == dropped and p)
        w.wait_for("the first run's state", lambda t, r, p: t == beacon_topic(FIRST_SERIAL) and p)
        first.proc.kill()
        first.proc.wait(timeout=WAIT_S)
        w.wait_for("the first run's last will", lambda t, r, p: t == BASE + "/status" and p == "offline")
        w.forget()
        # Same site, so the same client id: what it subscribes to must still
        # hand it what its own earlier run retained.
        second = world.publisher(["--ha-discovery", "--serial", str(kept_serial)], err_name="second.err")
        w.wait_for("the config of a beacon no longer published removed", lambda t, r, p: t == dropped and not p,
                   timeout=10)
        # Two of its 4 s intervals and the margin.
        w.wait_for("its state left behind removed", lambda t, r, p: t == beacon_topic(FIRST_SERIAL) and not p,
                   timeout=40)
        w.wait_for("the listed beacon's config", lambda t, r, p: t == kept and p)
        if any(t == kept and not p for t, r, p in w.seen):
            raise Fail("the config of a beacon still published was removed")
        # Home Assistant set to retain its birth message: said live, it still
        # asks for everything again.
        w.forget()
        send(broker, "homeassistant/status", "online", qos=0, retain=True)
        w.wait_for("the configs again after a retained birth", lambda t, r, p: t == kept and p, timeout=10)
        w.stop()
        if second.stop() != 0:
            raise Fail("publisher exit code " + str(second.proc.returncode) + ": " + second.stderr())
        if "took over" in second.stderr():
            raise Fail("the earlier run's last will was taken for a take-over: " + second.stderr())


def case_ha_usage(demo, tmp):
    """Bad discovery options: exit code 2 with a message, nothing started."""
    folder = os.path.join(tmp, "a-folder")
    os.mkdir(folder)
    bad_file = os.path.join(tmp, "bad-serials")
    with open(bad_file, "w") as f:
        f.write("100101\n10o102\n")
    empty_file = os.path.join(tmp, "no-serials")
    with open(empty_file, "w") as f:
        f.write("# nothing yet\n")
    zero_file = os.path.join(tmp, "zero-serials")
    with open(zero_file, "w") as f:
        f.write("0100101\n")
    check_refusals(demo, ["--broker", "mqtt://127.0.0.1:1", "--site", "x"], [
        (["--ha-prefix", "ha"], "needs --ha-discovery"),
        (["--ha-discovery", "--ha-prefix", "h#a"], "wildcards"),
        (["--ha-discovery", "--ha-forget-after", "nan"], "--ha-forget-after"),
        (["--ha-discovery", "--ha-forget-after", "0"], "--ha-forget-after"),
        (["--serial", "-5"], "serial"),
        (["--serials-file", folder], "not a readable file"),
        (["--serials-file", bad_file], "line 2"),
        (["--serials-file", empty_file], "names no serial number"),
        (["--serials-file", zero_file], "leading zeros"),
    ], env={"MORV_DEMO_SCENE": "none"})


class HostilePublisher(Publisher):
    """The publisher over the hostile scene: beacons whose names are terminal controls."""
    scene_env = {"MORV_DEMO_SCENE": "hostile"}


HOSTILE_NAMES = {  # tests/support/scene_dongles.cpp: the name as heard, and made safe
    100199: ("\x1b[2J\x1b[H", "\ufffd[2J\ufffd[H"),
    100198: ("\x1b]0;PWN\x07", "\ufffd]0;PWN\ufffd"),
    100197: ("\x9b31mC1", "\ufffd31mC1"),
}


def has_controls(text):
    return any(ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F for c in text)


def case_ha_hostile_names(demo, tmp):
    """A name heard with control characters: Home Assistant's text entity takes the state (its own pattern passes), the device name is clean, and no command sends the heard name back."""
    with Scenario(demo, tmp) as world:
        broker = world.broker
        w = world.watcher("#")
        pub = world.publisher(kind=HostilePublisher, extra=["--ha-discovery"])
        wait_states_present(w)
        for serial in HOSTILE_NAMES:
            w.wait_for(f"beacon {serial}", lambda t, r, p, s=serial: t == beacon_topic(s) and p)
        configs = retained_under(broker, "homeassistant/#")
        states = retained_under(broker, BASE + "/#")
        faults = []
        for serial, (heard, safe) in HOSTILE_NAMES.items():
            by_entity = {t.split("/")[3].split("_", 1)[1]: c for t, c in ha_configs_of(configs, serial).items()}
            text = by_entity["name"]
            # Home Assistant's text entity refuses a state its pattern does not match.
            value = render(text["value_template"], states[text["state_topic"]])
            if value != safe or not re.compile(text["pattern"]).match(value) or len(value) > text["max"]:
                faults.append(f"{serial}: the text's state {value!r} (pattern {text['pattern']!r})")
            if re.compile(text["pattern"]).match(heard):
                faults.append(f"{serial}: the pattern lets the heard name {heard!r} through")
            for entity, config in by_entity.items():
                if config["device"]["name"] != safe:
                    faults.append(f"{serial} {entity}: device name {config['device']['name']!r}")
            if has_controls(states[beacon_topic(serial)]):
                faults.append(f"{serial}: the state carries controls: {states[beacon_topic(serial)]!r}")
        if faults:
            raise Fail("\n".join(faults))
        serial = 100198
        by_entity = {t.split("/")[3].split("_", 1)[1]: c for t, c in ha_configs_of(configs, serial).items()}
        result_topic = beacon_topic(serial) + "/result"
        # A TX level alone would send the heard name back: refused, with a reason.
        # The name as shown (U+FFFD in it) is refused too: it stands for a character never typed.
        for config, value, words in [(by_entity["set_tx"], "-20", 'give "name"'),
                                     (by_entity["name"], HOSTILE_NAMES[serial][1], "U+FFFD")]:
            w.forget()
            payload = ha_command(broker, config, value)
            refused = result_of(w, result_topic, "refused")
            if words not in refused.get("reason", "") or has_controls(json.dumps(refused, ensure_ascii=False)):
                raise Fail(f"{payload}: {json.dumps(refused)}")
        # A new name is taken.
        w.forget()
        ha_command(broker, by_entity["name"], "PWNED")
        result_of(w, result_topic, "acknowledged")
        w.wait_for("the new name in the beacon's next report",
                   lambda t, r, p: t == beacon_topic(serial) and p and json.loads(p)["name"] == "PWNED")
        w.stop()


def case_ha_silent(demo, tmp):
    """A beacon falls silent: offline, its last state and Last heard kept; a Home Assistant restart, a broker restart and a clean stop never make it live again."""
    with Scenario(demo, tmp) as world:
        broker = world.broker
        terrace = 100108  # the demo's beacon that falls silent 30 s after the dongle came up
        availability = beacon_topic(terrace) + "/availability"
        w = world.watcher("#")
        pub = world.publisher(["--ha-discovery", "--serial", str(FIRST_SERIAL), "--serial", str(terrace)])
        w.wait_for("the terrace online", lambda t, r, p: t == availability and p == "online")
        w.wait_for("the terrace offline once silent", lambda t, r, p: t == availability and p == "offline",
                   timeout=90)
        w.drain()
        last = [p for t, r, p in w.seen if t == beacon_topic(terrace)][-1]
        if not last or "last_heard" not in state_of(last):
            raise Fail("the silent beacon's state was emptied: " + repr(last))

        def left_behind():
            retained = retained_under(broker, BASE + "/#")
            return retained.get(availability), retained.get(beacon_topic(terrace))

        if left_behind() != ("offline", last):
            raise Fail("what the silent beacon left: " + repr(left_behind()))
        # Home Assistant restarts, then the broker loses everything: every
        # time the beacon is said offline before its old state comes again.
        for what in ("Home Assistant's birth", "a broker restart"):
            w.forget()
            if what == "a broker restart":
                w.stop()
                broker.kill()
                broker.start()
                w = world.watcher("#")
            else:
                send(broker, "homeassistant/status", "online", qos=0)
            w.wait_for(f"the terrace's configs after {what}",
                       lambda t, r, p: t.endswith(f"/{terrace}_rssi/config") and p, timeout=15)
            w.wait_for(f"the terrace's state after {what}", lambda t, r, p: t == beacon_topic(terrace) and p)
            w.drain()
            # Live messages come in the order sent; a subscriber that came
            # after the publisher reconnected gets retained ones, in the
            # broker's order.
            said = [(t, p) for t, r, p in w.seen if t in (availability, beacon_topic(terrace)) and not r]
            if (said and said[0] != (availability, "offline")) or \
                    any(t == availability and p == "online" for t, r, p in w.seen):
                raise Fail(f"after {what} the silent beacon was said: {said}")
            if left_behind() != ("offline", last):
                raise Fail(f"after {what} it left: {left_behind()!r}")
        w.forget()
        if pub.stop() != 0:
            raise Fail("publisher exit code " + str(pub.proc.returncode))
        w.wait_for("offline on a clean stop", lambda t, r, p: t == BASE + "/status" and p == "offline")
        retained = retained_under(broker, BASE + "/#")
        if retained.get(beacon_topic(FIRST_SERIAL) + "/availability") != "offline" or \
                not retained.get(beacon_topic(FIRST_SERIAL)) or left_behind() != ("offline", last):
            raise Fail("a clean stop left: " + json.dumps(retained))
        w.stop()


def case_queue_expiry(demo, tmp):
    """Ten commands at once to a dongle that never answers: those not sent within 15 s of their arrival are "expired" and never sent."""
    log = os.path.join(tmp, "frames.log")
    with Scenario(demo, tmp) as world:
        broker = world.broker
        pub = world.publisher(env={"MORV_DEMO_SCENE": "deaf", "MORV_DEMO_LOG": log})
        w = world.watcher()
        wait_states_present(w)
        result_topic = beacon_topic(FIRST_SERIAL) + "/result"
        names = [f"QUEUED-{i}" for i in range(10)]
        for i, name in enumerate(names):
            send(broker, beacon_topic(FIRST_SERIAL) + "/set", json.dumps({"name": name, "id": f"q{i}"}))
        final = {}
        deadline = time.time() + 90
        while len(final) < len(names) and time.time() < deadline:
            w.drain()
            for t, _, p in w.seen:
                if t == result_topic:
                    r = json.loads(p)
                    if r["result"] in ("failed", "expired", "acknowledged", "refused"):
                        final[r["id"]] = r
            time.sleep(0.2)
        if len(final) < len(names):
            raise Fail(f"only {len(final)} commands were answered to the end: {final}")
        accepted = {json.loads(p)["id"] for t, _, p in w.seen if t == result_topic and
                    json.loads(p)["result"] == "accepted"}
        if accepted != {f"q{i}" for i in range(10)}:
            raise Fail("not all were accepted: " + repr(accepted))
        outcomes = {i: final[f"q{i}"]["result"] for i in range(10)}
        expired = [i for i, o in outcomes.items() if o == "expired"]
        if not expired or any(o not in ("failed", "expired") for o in outcomes.values()):
            raise Fail("outcomes: " + repr(outcomes))
        if "15 s" not in final[f"q{expired[0]}"].get("reason", ""):
            raise Fail("the expiry's reason: " + json.dumps(final[f"q{expired[0]}"]))
        if pub.stop() != 0:
            raise Fail("publisher exit code " + str(pub.proc.returncode))
        with open(log) as f:
            frames = [bytes.fromhex("".join(line.split()[1:])) for line in f if line.startswith("frame ")]
        for i, name in enumerate(names):
            sent = any(name.encode("latin-1") in frame for frame in frames)
            if sent != (outcomes[i] == "failed"):
                raise Fail(f"{name} ({outcomes[i]}) sent: {sent}")
        print(f"figure: of 10 commands to a deaf dongle, {10 - len(expired)} sent and failed, "
              f"{len(expired)} expired unsent")


def case_ha_node_ids(demo, tmp):
    """Sites that differ only in characters a node id cannot hold are three Home Assistant nodes; a plain site keeps its id."""
    with Scenario(demo, tmp) as world:
        broker = world.broker
        sites = {"hall.3": None, "hall 3": None, "hall_3": "morv_hall_3"}
        pubs = []
        for i, site in enumerate(sites):
            pubs.append(world.publisher(["--ha-discovery", "--serial", str(FIRST_SERIAL), "--for", "6"],
                                  err_name=f"site{i}.err", site=site))
        for pub in pubs:
            if pub.proc.wait(timeout=WAIT_S) != 0:
                raise Fail("a publisher ended with " + str(pub.proc.returncode) + ": " + pub.stderr())
        configs = retained_under(broker, "homeassistant/#")
        nodes = {}
        for topic, payload in configs.items():
            config = json.loads(payload)
            base = config["state_topic"].split("/")[1] if "state_topic" in config else None
            nodes.setdefault(topic.split("/")[2], set()).add(base)
        if len(nodes) != 3 or any(len(b) != 1 for b in nodes.values()):
            raise Fail("node ids and the sites under them: " + repr(nodes))
        if nodes.get("morv_hall_3") != {"hall_3"}:
            raise Fail("the plain site's node id changed: " + repr(nodes))
        unique_ids = [json.loads(p)["unique_id"] for p in configs.values()]
        if len(set(unique_ids)) != len(unique_ids):
            raise Fail("unique_id shared between sites")
        for node in nodes:
            if not re.fullmatch(r"[A-Za-z0-9_-]+", node):
                raise Fail("node id with other characters: " + node)


def case_forget_site(demo, tmp):
    """--forget-site removes a retired site's states, availability, status and configs, and nothing else; never while its publisher is online."""
    with Scenario(demo, tmp) as world:
        broker = world.broker
        other = "homeassistant/sensor/morv_other/1_rssi/config"
        send(broker, other, '{"name":"x"}', retain=True)
        send(broker, "morv/other/status", "offline", retain=True)
        # A site below ours: --topic-prefix morv/lab --site x. Its topics start
        # with ours but are not ours.
        below = {BASE + "/x/status": "offline", BASE + "/x/dongle": '{"connected":false}',
                 BASE + "/x/beacons/100101": json.dumps({"serial": 100101}), BASE + "/x/beacons/100101/availability": "offline"}
        for topic, payload in below.items():
            send(broker, topic, payload, retain=True)
        pub = world.publisher(["--ha-discovery"])
        w = world.watcher()
        wait_states_present(w)
        w.stop()
        busy = subprocess.run([demo, "publish", "--broker", broker.url, "--site", SITE, "--forget-site"],
                              capture_output=True, text=True, timeout=WAIT_S, env=dict(os.environ, MORV_DEMO_SCENE="none"))
        if busy.returncode != 1 or "online" not in busy.stderr:
            raise Fail(f"--forget-site beside a running publisher: exit {busy.returncode}, {busy.stderr!r}")
        if pub.stop() != 0:
            raise Fail("publisher exit code " + str(pub.proc.returncode))
        before = retained_under(broker, "#")
        ours = [t for t in before if (t.startswith(BASE + "/") and t not in below) or f"/morv_{SITE}/" in t]
        if not any(t.endswith("/availability") for t in ours) or not any("/config" in t for t in ours):
            raise Fail("a stopped site left no availability or configs to remove: " + repr(ours))
        r = subprocess.run([demo, "publish", "--broker", broker.url, "--site", SITE, "--forget-site"],
                           capture_output=True, text=True, timeout=WAIT_S, env=dict(os.environ, MORV_DEMO_SCENE="none"))
        if r.returncode != 0 or "removed" not in r.stderr:
            raise Fail(f"--forget-site: exit {r.returncode}, {r.stderr!r}")
        after = retained_under(broker, "#")
        if set(after) != set(before) - set(ours) or other not in after or "morv/other/status" not in after or \
                any(after.get(t) != p for t, p in below.items()):
            raise Fail("left after --forget-site: " + repr(sorted(after)))


def tcp_listener(behaviour, tls_context=None):
    """A server on 127.0.0.1 that takes every connection (and its TLS handshake, given a context) and then hangs up at once or says nothing; its port."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    held = []

    def serve():
        while True:
            try:
                conn, _ = server.accept()
            except OSError:
                return
            if behaviour == "hang up":
                conn.close()
                continue
            if tls_context:
                try:
                    conn = tls_context.wrap_socket(conn, server_side=True)
                except (OSError, ValueError):
                    pass  # a probe that gave up: hold what is left
            held.append(conn)
    threading.Thread(target=serve, daemon=True).start()
    return server.getsockname()[1]


def case_tls_causes(demo, tmp):
    """mqtts:// to a plain MQTT port, or to a server that hangs up, names the cause; the line comes again while it lasts."""
    with Scenario(demo, tmp) as world:
        broker = world.broker
        for name, port in [("plain", broker.port), ("hang-up", tcp_listener("hang up"))]:
            bad = world.publisher([], name + ".err", f"mqtts://127.0.0.1:{port}")
            wait_for_text(bad, "the broker did not answer TLS (is this a plain MQTT port?)")
            # The next attempts (1 s, then 2 s later) say it again, with how long it has lasted.
            wait_for_text(bad, "still failing after")
            if "Connection refused" in bad.stderr() or not bad.alive():
                raise Fail(f"{name}: {bad.stderr()!r}")
            bad.stop()
        # A server that takes the connection, and the TLS handshake, but never
        # answers MQTT's connect was reached: it is not a network time-out.
        import ssl
        ca, cert, key = make_certificates(tmp)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        for name, url, extra in [("plain stall", f"mqtt://127.0.0.1:{tcp_listener('stall')}", []),
                                 ("TLS stall", f"mqtts://127.0.0.1:{tcp_listener('stall', context)}", ["--cafile", ca])]:
            bad = world.publisher(extra, name.replace(" ", "-") + ".err", url)
            # The connect's own limit (10 s) and the TLS check's.
            wait_for_text(bad, "but did not answer MQTT's connect within 10 s", timeout=45)
            text = bad.stderr()
            if "timed out" in text or ("TLS stall" == name) != ("the TLS handshake" in text) or not bad.alive():
                raise Fail(f"{name}: {text!r}")
            bad.stop()


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in CASES:
        print("usage: broker_test.py {" + "|".join(CASES) + "} MORV_DEMO", file=sys.stderr)
        return 2
    for tool in ("mosquitto", "mosquitto_sub", "mosquitto_pub", "mosquitto_passwd", "openssl"):
        if not shutil.which(tool):
            print("SKIP: " + tool + " is not installed")
            return SKIP
    with tempfile.TemporaryDirectory() as tmp:
        try:
            CASES[sys.argv[1]](sys.argv[2], tmp)
        except Fail as e:
            print("FAIL (" + sys.argv[1] + "): " + str(e))
            for name in ("publish.err", "second.err", "broker.log"):
                path = os.path.join(tmp, name)
                if os.path.exists(path):
                    print("---- " + name)
                    print(open(path, errors="replace").read()[-3000:])
            return 1
        finally:
            for proc in started:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
