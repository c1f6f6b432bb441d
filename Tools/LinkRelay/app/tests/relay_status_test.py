"""`linkrelay status` against a running `linkrelay run` (the machine root run.sh sets up, a panel
stand-in on 127.0.0.2 whose nodes echo), and what the run tells systemd: a notify socket of the
test's own stands in for it (READY=1 with the STATUS text once the rows have their results, then
WATCHDOG=1 only while the engines turn)."""
import json
import os
import signal
import socket
import subprocess
import threading
import time
import unittest

from relay_process import Relay, RelayRoot, serial_with_port_21

serial = serial_with_port_21()

BIN = os.environ["VEXA_BIN_DIR"]
LINKRELAY = os.path.join(BIN, "linkrelay")
PANEL = "127.0.0.2"
PANEL_CONFIG = "poll-ms 200\ndriver 1 PLC1\nnode 1 Node1 echo\nnode 2 Node2 echo\n"
FIELDS = 17


class NotifySocket:
    """The service manager's end: every message with the time it came."""

    def __init__(self, path):
        self.path = path
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(path)
        self.sock.settimeout(0.2)
        self.messages = []
        self.running = True
        self.thread = threading.Thread(target=self._collect, daemon=True)
        self.thread.start()

    def _collect(self):
        while self.running:
            try:
                data = self.sock.recv(4096)
            except socket.timeout:
                continue
            self.messages.append((time.monotonic(), data.decode()))

    def wait_for(self, text, timeout=30):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if any(text in m for _, m in self.messages):
                return True
            time.sleep(0.02)
        return False

    def times_of(self, text):
        return [t for t, m in self.messages if text in m]

    def close(self):
        self.running = False
        self.thread.join(2)
        self.sock.close()


def status(env, *args):
    return subprocess.run([LINKRELAY, "status", *args], env=env, capture_output=True, text=True, timeout=30)


class Status(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.setup = RelayRoot("vexa-relay-status-", PANEL, PANEL_CONFIG)
        cls.root, cls.env, cls.rows, cls.ports = cls.setup.root, cls.setup.env, cls.setup.rows, cls.setup.ports
        cls.relay = None
        cls.notify = None

    @classmethod
    def tearDownClass(cls):
        if cls.relay is not None and cls.relay.proc.poll() is None:
            cls.relay.end(signal.SIGKILL)
        if cls.notify is not None:
            cls.notify.close()
        cls.setup.close()

    @classmethod
    def start_relay(cls, watchdog_usec, **extra):
        if cls.notify is not None:
            cls.notify.close()
        path = os.path.join(cls.root, "notify-%d" % time.monotonic_ns())
        cls.notify = NotifySocket(path)
        env = dict(cls.env, NOTIFY_SOCKET=path, WATCHDOG_USEC=str(watchdog_usec), **extra)
        cls.relay = Relay([LINKRELAY, "run", "--connect-all"], env)

    def test_1_none_running_and_bad_command_lines(self):
        r = status(self.env)
        self.assertEqual(r.returncode, 1)
        self.assertIn("no LinkRelay runs", r.stderr)
        self.assertEqual(r.stdout, "")
        for bad in (["--bogus"], ["--json", "extra"]):
            self.assertEqual(status(self.env, *bad).returncode, 2, bad)

    def test_2_ready_once_the_rows_are_up_then_the_watchdog(self):
        self.start_relay(2_000_000)
        self.assertTrue(self.notify.wait_for("READY=1"), self.relay.errors)
        ready = [m for _, m in self.notify.messages if "READY=1" in m][0]
        self.assertIn("STATUS=2 of 2 online", ready)
        self.assertTrue(self.relay.wait_for("online\t0\t") and self.relay.wait_for("online\t1\t"))
        # A quarter of the interval apart, while the engines turn.
        self.assertTrue(self.notify.wait_for("WATCHDOG=1", 5))
        time.sleep(1.5)
        self.assertGreaterEqual(len(self.notify.times_of("WATCHDOG=1")), 3)

    def test_3_text_and_json_after_a_known_transfer(self):
        data = bytes(range(256)) * 4 + b"0123456789" * 10
        with serial.Serial(self.ports[0], 115200, timeout=5) as app:
            app.write(data)
            self.assertEqual(app.read(len(data)), data)
        time.sleep(0.2)
        r = status(self.env)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = [line.split("\t") for line in r.stdout.splitlines()]
        self.assertEqual(len(lines), 2, r.stdout)
        for row, fields in enumerate(lines):
            self.assertEqual(len(fields), FIELDS)
            self.assertEqual(fields[:6], ["online", str(row)] + self.rows[row][1:])
        self.assertEqual(lines[0][6:8], [str(len(data))] * 2)  # bytes each way
        self.assertEqual(lines[0][10:13], ["0", "0", "0"])  # nothing dropped, nothing waiting, no relink
        self.assertEqual(lines[1][6:8], ["0", "0"])
        self.assertEqual(lines[1][13:15], ["-", "-"])  # never a byte

        r = status(self.env, "--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        doc = json.loads(r.stdout)
        self.assertEqual([row["state"] for row in doc["rows"]], ["online", "online"])
        first = doc["rows"][0]
        self.assertEqual((first["row"], first["com"], first["node"]), (0, self.rows[0][1], "Node1"))
        self.assertEqual((first["bytes_to_panel"], first["bytes_to_port"], first["dropped"]), (len(data),) * 2 + (0,))
        self.assertIsInstance(first["ms_since_to_port"], int)
        self.assertIsNone(doc["rows"][1]["ms_since_to_panel"])
        self.assertLess(doc["rows"][1]["ms_since_poll"], 5000)

    def test_4_watch_repeats_with_a_header_until_sigint(self):
        watch = Relay([LINKRELAY, "status", "--watch"], self.env)
        header = "state\trow\tcom\tpanel"
        end = time.monotonic() + 20
        while time.monotonic() < end and sum(line.startswith(header) for line in watch.lines) < 3:
            time.sleep(0.05)
        code, _ = watch.end(signal.SIGINT)
        self.assertEqual(code, 0, watch.errors)
        lines = watch.lines
        self.assertGreaterEqual(sum(line.startswith(header) for line in lines), 3, lines)
        self.assertTrue(lines[0].startswith(header))
        self.assertEqual(lines[1].split("\t")[0], "online")
        self.assertEqual(len(lines[1].split("\t")), FIELDS)

    def test_5_the_status_ends_with_the_relay(self):
        code, _ = self.relay.end()
        self.assertEqual(code, 0, self.relay.errors)
        self.assertEqual(status(self.env).returncode, 1)
        self.assertTrue(self.notify.wait_for("STOPPING=1", 5))

    @unittest.skipUnless(os.environ.get("LINKRELAY_TEST_HOOKS") == "1", "the engine's stall hook is in test builds only")
    def test_6_a_stalled_engine_starves_the_watchdog(self):
        self.start_relay(1_000_000, LINKRELAY_TEST_HANG_AFTER_MS="4000")
        self.assertTrue(self.notify.wait_for("READY=1"), self.relay.errors)
        started = time.monotonic()
        self.assertTrue(self.notify.wait_for("WATCHDOG=1", 3))
        # The engines stall 4 s after they started; after that the keep-alive stops for good
        # (systemd then kills the relay and starts it again, as Restart= says).
        time.sleep(max(0.0, started + 7.0 - time.monotonic()))
        pings = self.notify.times_of("WATCHDOG=1")
        self.assertGreaterEqual(len(pings), 2)
        self.assertLess(pings[-1], started + 5.0)
        self.assertIsNone(self.relay.proc.poll())
        self.relay.end(signal.SIGKILL)


if __name__ == "__main__":
    unittest.main(verbosity=2)
