"""LinkRelay relaying for real, driven from outside as a user would: the machine root that
run.sh sets up (two pairs, the ready-made settings), a panel stand-in on 127.0.0.2 whose
nodes echo, `linkrelay run --connect-all`, and pyserial as the application on the user-side
ports. Then the ends: SIGTERM disconnects every relay (the panel releases its nodes), a
killed relay leaves them held (string 130 at the next connect)."""
import os
import random
import signal
import subprocess
import threading
import time
import unittest

from relay_process import Relay, RelayRoot, serial_with_port_21

serial = serial_with_port_21()

BIN = os.environ["VEXA_BIN_DIR"]
PANEL = "127.0.0.2"
# The panel stand-in never polls, so a node stays held until the relay says 'D'.
PANEL_CONFIG = "poll-ms 0\ndriver 1 PLC1\nnode 1 Node1 echo\nnode 2 Node2 echo\n"


def run_relay(env, *args):
    """One `linkrelay run` with its output collected line by line."""
    return Relay([os.path.join(BIN, "linkrelay"), "run", *args], env)


class RelayedSerial(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # run.sh's own set-up of the machine root; `list` shows the rows it made.
        cls.setup = RelayRoot("vexa-relay-serial-", PANEL, PANEL_CONFIG)
        cls.root, cls.env, cls.rows, cls.ports = cls.setup.root, cls.setup.env, cls.setup.rows, cls.setup.ports
        cls.relay = run_relay(cls.env, "--connect-all")
        assert cls.relay.wait_for("online\t0\t") and cls.relay.wait_for("online\t1\t"), cls.relay.errors

    @classmethod
    def tearDownClass(cls):
        if cls.relay.proc.poll() is None:
            cls.relay.end(signal.SIGKILL)
        cls.setup.close()

    def echo(self, port, data):
        """Writes while reading, so a large block does not stall on full buffers."""
        got = bytearray()

        def read():
            while len(got) < len(data):
                chunk = port.read(len(data) - len(got))
                if not chunk:
                    return
                got.extend(chunk)

        reader = threading.Thread(target=read)
        reader.start()
        port.write(data)
        reader.join(30)
        self.assertEqual(bytes(got), data)

    def test_1_speeds_at_8n1(self):
        rng = random.Random(1)
        for baud in (1200, 9600, 19200, 38400, 115200, 230400, 921600):
            with self.subTest(baud=baud), serial.Serial(self.ports[0], baud, timeout=5) as app:
                self.echo(app, bytes([0x00, 0xFF, 0x0D, 0x0A, 0x11, 0x13]))
                self.echo(app, bytes(rng.randrange(256) for _ in range(3000)))

    def test_2_reopen_and_change_speed_while_open(self):
        for attempt in range(3):
            with self.subTest(open=attempt), serial.Serial(self.ports[0], 9600, timeout=5) as app:
                self.echo(app, b"open %d\r\n" % attempt)
                for baud in (19200, 115200, 4800, 57600):
                    app.baudrate = baud
                    self.echo(app, b"at %d baud\r\n" % baud)
                app.stopbits = serial.STOPBITS_TWO
                self.echo(app, b"two stop bits")

    def test_3_a_large_block_and_two_rows_at_once(self):
        data = [bytes(random.Random(n).randrange(256) for _ in range(200_000)) for n in range(2)]
        with serial.Serial(self.ports[0], 115200, timeout=10) as a, serial.Serial(self.ports[1], 115200,
                                                                                   timeout=10) as b:
            both = [threading.Thread(target=self.echo, args=(p, d)) for p, d in ((a, data[0]), (b, data[1]))]
            for t in both:
                t.start()
            for t in both:
                t.join()

    def test_4_sigterm_disconnects_and_saves_then_a_kill_leaves_the_nodes_held(self):
        code, took = self.relay.end()
        self.assertEqual(code, 0, self.relay.errors)
        self.assertLess(took, 5.0)
        for row in (0, 1):
            self.assertIn("offline\t%d\t%s" % (row, "\t".join(self.rows[row][1:])), self.relay.lines)
        with open(self.env["LINKRELAY_SETTINGS"]) as f:
            self.assertIn("NodeName=Node2", f.read())

        # The panel released both nodes, so they connect again at once.
        again = run_relay(self.env, "--connect-all")
        self.assertTrue(again.wait_for("online\t0\t") and again.wait_for("online\t1\t"), again.errors)
        code, _ = again.end(signal.SIGKILL)

        # Killed, it could not tell the panel: the nodes stay held.
        held = run_relay(self.env, "--connect-all")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and sum("already connected" in e for e in held.errors) < 2:
            time.sleep(0.05)
        self.assertEqual(sum("The node is already connected." in e for e in held.errors), 2, held.errors)
        self.assertFalse(any(line.startswith("online") for line in held.lines))
        self.assertEqual(held.end()[0], 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
