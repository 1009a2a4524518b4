#!/usr/bin/env python3
"""One site of three buildings as real programs: a leader and two followers, each with its own
settings and state folders and its own null sink, on a private Mosquitto broker with a password
file and an ACL. What each building rings is captured from its sink's monitor; the test asserts
what is certain on a busy machine (heard, once, on the right sink), not timing."""

import argparse
import array
import getpass
import glob
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "remote"))
from remote_program import PASSWORD, free_port, wait_for, write_tone  # noqa: E402

SITE = "north"
MQTT_PASSWORD = "brass bell 7 in the broker"
RATE = 44100


class Broker:
    """mosquitto on a loopback port, users from a password file, topics from an ACL."""

    def __init__(self, binary, folder, port):
        self.binary, self.folder, self.port = binary, folder, port
        self.process = None
        os.makedirs(folder, exist_ok=True)
        passwords = os.path.join(folder, "passwords")
        open(passwords, "w").close()
        for user in ("leader", "hall"):
            subprocess.run(["mosquitto_passwd", "-b", passwords, user, MQTT_PASSWORD],
                           check=True, capture_output=True)
        acl = os.path.join(folder, "acl")
        with open(acl, "w") as out:
            # The leader alone writes the timetable; every building writes its own status.
            out.write(f"user leader\ntopic readwrite sonarelle/{SITE}/#\n\n"
                      f"user hall\ntopic read sonarelle/{SITE}/timetable\n"
                      f"topic readwrite sonarelle/{SITE}/status/#\n")
        self.config = os.path.join(folder, "mosquitto.conf")
        with open(self.config, "w") as out:
            # Run as root, the broker would become the user "mosquitto", who cannot read here.
            out.write(f"user {getpass.getuser()}\n")
            out.write(f"listener {port} 127.0.0.1\nallow_anonymous false\n"
                      f"password_file {passwords}\nacl_file {acl}\npersistence false\n"
                      f"log_dest file {os.path.join(folder, 'broker.log')}\n")

    def start(self):
        self.process = subprocess.Popen([self.binary, "-c", self.config],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def listening():
            with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                return True
        wait_for(listening, 20, "the broker to listen", passing=(OSError,))

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=20)
        self.process = None


def mqtt_publish_retained(port, user, password, topic, payload):
    """A retained QoS 1 message, as any MQTT 3.1.1 client with the user's rights sends it."""
    def text(value):
        data = value.encode()
        return struct.pack("!H", len(data)) + data

    def packet(kind, body):
        length, encoded = len(body), b""
        while True:
            digit, length = length % 128, length // 128
            encoded += bytes([digit | (0x80 if length else 0)])
            if not length:
                break
        return bytes([kind]) + encoded + body

    with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
        connect = text("MQTT") + bytes([4, 0xC2]) + struct.pack("!H", 30) + text("site-test") \
            + text(user) + text(password)
        sock.sendall(packet(0x10, connect))
        connack = sock.recv(4)
        assert connack[:1] == b"\x20" and connack[3:4] == b"\x00", f"CONNACK {connack!r}"
        sock.sendall(packet(0x33, text(topic) + struct.pack("!H", 1) + payload))
        puback = sock.recv(4)
        assert puback[:1] == b"\x40", f"PUBACK {puback!r}"
        sock.sendall(b"\xe0\x00")


class Building:
    """One building's program: its own folders, its own sink, --listen for its API."""

    def __init__(self, program, folder, name, role, sink, broker_port, tone):
        self.program, self.folder, self.name, self.role, self.sink = \
            program, folder, name, role, sink
        self.broker_port = broker_port
        self.settings = os.path.join(folder, "config", "settings.xml")
        self.port = free_port()
        self.process = None
        self.stderr_path = os.path.join(folder, "stderr.txt")
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NOTIFY_SOCKET",
                                 "WATCHDOG_USEC", "WATCHDOG_PID")}
        self.env.update(HOME=folder, XDG_CONFIG_HOME=os.path.join(folder, "xdg"),
                        XDG_STATE_HOME=os.path.join(folder, "state"))
        os.makedirs(os.path.dirname(self.settings), exist_ok=True)
        # The output is the building's own; the timetable comes from the site.
        with open(self.settings, "w") as out:
            out.write("<Schedule><Settings><AudioDevice>0</AudioDevice>"
                      f'<AudioOutput Name="{sink}"/></Settings><Events/></Schedule>')
        for args, secret in ((["--set-password"], PASSWORD), (["--mqtt-password"], MQTT_PASSWORD)):
            done = subprocess.run([program, "--settings", self.settings] + args,
                                  input=secret + "\n", text=True, capture_output=True,
                                  env=self.env, timeout=60)
            assert done.returncode == 0, f"{args} ended with {done.returncode}: {done.stderr}"

    def start(self):
        user = "leader" if self.role == "leader" else "hall"
        self.stderr = open(self.stderr_path, "ab")
        self.process = subprocess.Popen(
            [self.program, "--settings", self.settings, "--no-window",
             "--listen", f"127.0.0.1:{self.port}",
             "--mqtt", f"mqtt://{user}@127.0.0.1:{self.broker_port}/{SITE}",
             "--building", self.name, "--role", self.role],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.stderr, env=self.env)
        wait_for(lambda: self.alive() and self.request("GET", "/health")[0] in (200, 503), 30,
                 f"{self.name} to answer", every=0.2)

    def alive(self):
        if self.process.poll() is not None:
            raise AssertionError(f"{self.name} ended with {self.process.returncode}: {self.log()}")
        return True

    def stop(self, sig=signal.SIGTERM):
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.send_signal(sig)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None
        self.stderr.close()

    def log(self):
        with open(self.stderr_path, "rb") as text:
            return text.read().decode(errors="replace")

    def request(self, method, path, body=None):
        import base64
        import urllib.error
        import urllib.request
        data = json.dumps(body).encode() if body is not None else (
            None if method == "GET" else b"{}")
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data,
                                         method=method)
        token = base64.b64encode(b"script:" + PASSWORD.encode()).decode()
        request.add_header("Authorization", "Basic " + token)
        if data is not None:
            request.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(request, timeout=20) as answer:
                return answer.status, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()
        except (urllib.error.URLError, ConnectionError, socket.timeout):
            return 0, b""

    def api(self, method, path, body=None):
        status, text = self.request(method, path, body)
        assert status < 400, f"{self.name}: {method} {path} answered {status}: {text[:300]!r}"
        return json.loads(text) if text else None

    def played(self):
        lines = []
        for log in glob.glob(os.path.join(self.folder, "state", "**", "played*.jsonl"),
                             recursive=True):
            with open(log, encoding="utf-8", errors="replace") as text:
                lines += [json.loads(line) for line in text if line.strip()]
        return lines


class Capture:
    """A sink's monitor recorded as 16-bit stereo while it runs."""

    def __init__(self, sink, path):
        self.path = path
        self.process = subprocess.Popen(
            ["parec", "-d", sink + ".monitor", "--raw", "--format=s16le", f"--rate={RATE}",
             "--channels=2", "--latency-msec=20", path], stderr=subprocess.DEVNULL)

    def sounds(self):
        """Stops, and finds the sounds heard: each a start after 0.3 s of silence, with how
        long it was loud (in 10 ms windows) up to the next start."""
        self.process.terminate()
        self.process.wait(timeout=10)
        samples = array.array("h")
        with open(self.path, "rb") as raw:
            data = raw.read()
        samples.frombytes(data[:len(data) - len(data) % 2])
        window = RATE * 2 // 100  # 10 ms of both channels
        found, quiet = [], 30
        for index, start in enumerate(range(0, len(samples) - window, window)):
            loud = max(abs(s) for s in samples[start:start + window:4]) > 3000
            if loud and quiet >= 30:
                found.append([index / 100, 0])
            if loud:
                found[-1][1] += 1
            quiet = 0 if loud else quiet + 1
        return found


def due_in(seconds):
    at = time.time() + seconds
    local = time.localtime(at)
    return at, time.strftime("%H:%M:%S", local), time.strftime("%a", local)


def add_event(leader, name, seconds, tone):
    """Pauses the leader, adds an event due in about Seconds on today, runs it again."""
    leader.api("POST", "/api/pause")
    at, clock, day = due_in(seconds)
    leader.api("POST", "/api/events",
               {"name": name, "time": clock, "days": [day], "file": tone, "volume_db": 0})
    leader.api("POST", "/api/run")
    return at


def buildings(leader):
    return {b["name"]: b for b in leader.api("GET", "/api/buildings")}


def all_on(leader, names, version=None):
    """Every named building reports the leader's timetable version."""
    listed = buildings(leader)
    mine = listed.get("Main", {}).get("timetable_version")
    return all(n in listed and listed[n]["state"] != "offline" and
               listed[n]["timetable_version"] == mine and (version is None or mine != version)
               for n in names) and mine


def heard_once(captures, names, label, seconds=1.0):
    """Each sink heard the bell once: one sound, or one broken by a gap (a busy machine's
    capture can drop a moment) that starts within the bell and is loud no longer than one
    bell. A second bell would be loud about twice as long."""
    for name in names:
        found = captures[name].sounds()
        loud = sum(windows for _, windows in found) / 100
        within = bool(found) and found[-1][0] - found[0][0] < seconds + 0.3
        assert len(found) == 1 or (within and loud <= seconds * 1.25), \
            f"{label}: {name} heard {len(found)} times (start s, loud 10 ms windows: {found})"
        assert loud >= seconds * 0.5, f"{label}: {name} heard only {loud:.2f} s of the bell"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--broker", default="")
    args = parser.parse_args()
    if not args.broker or not os.path.exists(args.broker) or not shutil.which("mosquitto_passwd"):
        print("site_program: mosquitto is not installed", file=sys.stderr)
        return 77

    root = tempfile.mkdtemp(prefix="sonarelle-site-")
    tone = os.path.join(root, "bell.wav")
    write_tone(tone, seconds=1.0)
    sinks = {"Main": "site_main", "Hall A": "site_hall_a", "Hall B": "site_hall_b"}
    modules = []
    for sink in sinks.values():
        modules.append(subprocess.run(
            ["pactl", "load-module", "module-null-sink", f"sink_name={sink}",
             f"rate={RATE}", "channels=2"], check=True, capture_output=True,
            text=True).stdout.strip())
    # An idle null sink may hold a new stream back: a silent stream keeps each awake.
    keepers = [subprocess.Popen(["pacat", "--playback", "-d", sink, "--raw", "--format=s16le",
                                 f"--rate={RATE}", "--channels=2", "/dev/zero"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
               for sink in sinks.values()]
    broker = Broker(args.broker, os.path.join(root, "broker"), free_port())
    roles = {"Main": "leader", "Hall A": "follower", "Hall B": "follower"}
    homes = {name: os.path.join(root, name.replace(" ", "_")) for name in sinks}
    site = {name: Building(args.program, homes[name], name, roles[name], sinks[name], broker.port,
                           tone) for name in sinks}
    leader, a, b = site["Main"], site["Hall A"], site["Hall B"]
    followers = ("Hall A", "Hall B")
    failed = True
    try:
        broker.start()
        for building in site.values():
            building.start()
        wait_for(lambda: all("connected to site" in x.log() for x in site.values()), 30,
                 "every building to connect")

        # 1. An event added on the leader rings in all three buildings, once each.
        first = add_event(leader, "First bell", 14, tone)
        second = first + 40
        leader.api("POST", "/api/pause")
        _, clock, day = due_in(second - time.time())
        leader.api("POST", "/api/events", {"name": "Second bell", "time": clock, "days": [day],
                                           "file": tone, "volume_db": 0})
        leader.api("POST", "/api/run")
        for follower in (a, b):
            wait_for(lambda f=follower: [e["name"] for e in f.api("GET", "/api/events")] ==
                     ["First bell", "Second bell"], 12, f"{follower.name} to take the timetable")
        wait_for(lambda: all_on(leader, followers), 12, "the followers to tell the timetable")
        captures = {n: Capture(sinks[n], os.path.join(root, n + "-1.raw")) for n in sinks}
        time.sleep(max(0.0, first - time.time()) + 3)
        heard_once(captures, sinks, "the first bell")
        for building in site.values():
            lines = [x for x in building.played() if x.get("event") == "First bell"]
            assert [x["result"] for x in lines] in (["played"], ["late"]), \
                f"{building.name}: {lines}"

        # 2. A follower's timetable is read-only in its API; what is local stays local.
        status, text = a.request("POST", "/api/events", {"name": "Mine", "time": "09:00:00",
                                                         "days": ["Mon"], "file": tone})
        assert status == 409 and b"This schedule follows site north" in text, (status, text)
        a.api("POST", "/api/pause")
        assert a.api("GET", "/api/status")["paused"] is True
        a.api("POST", "/api/run")
        assert a.api("GET", "/api/status")["paused"] is False

        # 3. The broker gone, the followers ring on; one restarted then rings from its copy.
        broker.stop()
        b.stop()
        b.start()
        assert [e["name"] for e in b.api("GET", "/api/events")] == ["First bell", "Second bell"]
        captures = {n: Capture(sinks[n], os.path.join(root, n + "-2.raw")) for n in followers}
        time.sleep(max(0.0, second - time.time()) + 3)
        heard_once(captures, followers, "the second bell with the broker gone")

        # 4. The broker back: the leader's next edit reaches both.
        broker.start()
        before = buildings(leader)["Main"]["timetable_version"]
        wait_for(lambda: all_on(leader, followers), 60, "the followers to reconnect")
        add_event(leader, "Third bell", 3600, tone)
        wait_for(lambda: all_on(leader, followers, before), 60, "the edit to reach the followers")
        for follower in (a, b):
            names = [e["name"] for e in follower.api("GET", "/api/events")]
            assert "Third bell" in names, f"{follower.name}: {names}"

        # 5. A malformed retained timetable is refused whole, once; the last good copy stays.
        # The last good copy is in each follower's own settings file (its auto-save).
        for follower in (a, b):
            wait_for(lambda f=follower: b"Third bell" in open(f.settings, "rb").read(), 10,
                     f"{follower.name} to keep the timetable")
        good = {n: open(site[n].settings, "rb").read() for n in followers}
        mqtt_publish_retained(broker.port, "leader", MQTT_PASSWORD,
                              f"sonarelle/{SITE}/timetable",
                              b'{"format":"sonarelle-timetable","version":1,"events":'
                              b'[{"name":"Bad","time":"25:00:00","days":["Mon"],"file":"x"}]}')
        for follower in (a, b):
            wait_for(lambda f=follower: any(x.get("result") == "timetable-refused"
                                            for x in f.played()), 15,
                     f"{follower.name} to refuse the timetable")
        time.sleep(2)
        for follower in (a, b):
            refused = [x for x in follower.played() if x.get("result") == "timetable-refused"]
            assert len(refused) == 1 and "/events/0/time" in refused[0]["reason"], refused
            names = [e["name"] for e in follower.api("GET", "/api/events")]
            assert names == ["First bell", "Second bell", "Third bell"], names
            assert open(follower.settings, "rb").read() == good[follower.name]

        # 6. A follower killed shows offline on the leader within the keep-alive.
        killed = time.monotonic()
        a.stop(signal.SIGKILL)
        wait_for(lambda: buildings(leader)["Hall A"]["state"] == "offline", 60,
                 "Hall A to show offline")
        print(f"Hall A offline on the leader after {time.monotonic() - killed:.1f} s")
        assert buildings(leader)["Hall B"]["state"] != "offline"

        # 7. The broker's password: kept 0600, in no settings file and no log.
        for building in site.values():
            kept = os.path.join(os.path.dirname(building.settings), "mqtt-password")
            assert os.stat(kept).st_mode & 0o777 == 0o600, oct(os.stat(kept).st_mode)
            for path in [building.settings, building.stderr_path] + glob.glob(
                    os.path.join(building.folder, "state", "**", "*"), recursive=True):
                if os.path.isfile(path):
                    with open(path, "rb") as data:
                        assert MQTT_PASSWORD.encode() not in data.read(), path
        failed = False
        print("site_program: passed")
        return 0
    finally:
        for building in site.values():
            building.stop()
            if failed:
                print(f"--- {building.name} ---\n{building.log()[-3000:]}", file=sys.stderr)
        broker.stop()
        for keeper in keepers:
            keeper.terminate()
        for module in modules:
            subprocess.run(["pactl", "unload-module", module], capture_output=True)
        if not failed:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
