"""The program run for the remote tests: its own settings folder, a password, a loopback port,
and requests made to it as a script elsewhere would make them (HTTP Basic)."""

import base64
import json
import math
import os
import signal
import socket
import struct
import subprocess
import time
import urllib.error
import urllib.request
import wave

PASSWORD = "bells in the hall"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def write_tone(path, seconds=1.0, rate=44100):
    frames = bytearray()
    for i in range(int(seconds * rate)):
        sample = int(12000 * math.sin(2 * math.pi * 880 * i / rate))
        frames += struct.pack("<hh", sample, sample)
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(bytes(frames))


def wait_for(check, timeout, what, every=0.1, passing=()):
    """Polls check() until it gives something true; fails naming what was awaited. An
    exception of a kind in passing counts as not yet."""
    end = time.monotonic() + timeout
    while True:
        try:
            last = check()
        except (urllib.error.URLError, ConnectionError) + tuple(passing):
            last = None
        if last:
            return last
        if time.monotonic() > end:
            raise AssertionError(f"waited {timeout} s for {what}")
        time.sleep(every)


def settings_xml(tone):
    weekdays = 'Mon="-1" Tue="-1" Wed="-1" Thu="-1" Fri="-1"'
    return ("<Schedule><Settings><AudioDevice>0</AudioDevice></Settings><Events>"
            f'<Event TimeSeconds="28800" Name="Morning bell" {weekdays} AudioFile="{tone}" '
            'Volume="-6"/>'
            f'<Event TimeSeconds="45900" Name="Lunch" {weekdays} AudioFile="{tone}" Volume="0"/>'
            "</Events></Schedule>")


class Program:
    """The program on a settings file of its own (two weekday events playing a tone in the same
    folder), listening on a loopback port, with PASSWORD set."""

    def __init__(self, program, folder):
        self.program = program
        self.folder = folder
        self.settings = os.path.join(folder, "schedule", "settings.xml")
        self.tone = os.path.join(folder, "bell.wav")
        self.port = free_port()
        self.process = None
        self.stderr = None
        self.stderr_path = os.path.join(folder, "stderr.txt")
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NOTIFY_SOCKET",
                                 "WATCHDOG_USEC", "WATCHDOG_PID")}
        self.env.update(HOME=folder, XDG_CONFIG_HOME=os.path.join(folder, "config"),
                        XDG_STATE_HOME=os.path.join(folder, "state"))
        os.makedirs(os.path.dirname(self.settings), exist_ok=True)
        write_tone(self.tone)
        with open(self.settings, "w") as out:
            out.write(settings_xml(self.tone))
        self.set_password(PASSWORD)

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def set_password(self, password):
        done = subprocess.run([self.program, "--settings", self.settings, "--set-password"],
                              input=password + "\n", text=True, capture_output=True,
                              env=self.env, timeout=60)
        if done.returncode != 0:
            raise AssertionError(f"--set-password ended with {done.returncode}: {done.stderr}")

    def start(self):
        self.stderr = open(self.stderr_path, "ab")
        self.process = subprocess.Popen(
            [self.program, "--settings", self.settings, "--no-window",
             "--listen", f"127.0.0.1:{self.port}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.stderr, env=self.env)

        def answers():
            if self.process.poll() is not None:
                raise AssertionError(f"the program ended with {self.process.returncode}: "
                                     + self.log())
            try:
                with urllib.request.urlopen(self.url + "/health", timeout=2):
                    return True
            except urllib.error.HTTPError:
                return True  # 503 is an answer too: the server is up
            except (urllib.error.URLError, ConnectionError, socket.timeout):
                return False

        wait_for(answers, 30, "the program to answer on " + self.url, every=0.2)

    def stop(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None
        self.stderr.close()

    def log(self):
        with open(self.stderr_path, "rb") as text:
            return text.read().decode(errors="replace")[-3000:]

    def request(self, method, path, body=None, auth=True, headers=None):
        """(status, headers, body bytes); body is sent as JSON unless it is bytes already."""
        data = body if isinstance(body, bytes) or body is None else json.dumps(body).encode()
        if data is None and method not in ("GET", "HEAD"):
            data = b"{}"
        request = urllib.request.Request(self.url + path, data=data, method=method)
        if auth:
            token = base64.b64encode(b"script:" + PASSWORD.encode()).decode()
            request.add_header("Authorization", "Basic " + token)
        if method not in ("GET", "HEAD"):
            request.add_header("Content-Type", "application/json")
        for name, value in (headers or {}).items():
            request.add_header(name, value)
        try:
            with urllib.request.urlopen(request, timeout=20) as answer:
                return answer.status, answer.headers, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.headers, error.read()

    def api(self, method, path, body=None):
        """The answer's JSON; a status of 400 or more fails."""
        status, _, text = self.request(method, path, body)
        if status >= 400:
            raise AssertionError(f"{method} {path} answered {status}: {text[:300]!r}")
        return json.loads(text) if text else None
