"""`linkrelay run` with one row to a live panel stand-in (127.0.0.2, echo nodes) and one to a
switched-off panel (127.0.0.3: its port 21 swallows every SYN, as a listener whose accept
queue is full and never read makes the kernel do). The live row relays while the other's
connect is pending, and SIGTERM in the middle ends the program at once: 'D' for the live row
(the panel releases its node), the settings saved."""
import os
import shutil
import signal
import socket
import subprocess
import time
import unittest

from relay_process import Relay, machine_root, serial_with_port_21

serial = serial_with_port_21()

BIN = os.environ["VEXA_BIN_DIR"]
LIVE, DEAD = "127.0.0.2", "127.0.0.3"
# Never polls, so a node stays held until the relay says 'D'.
PANEL_CONFIG = "poll-ms 0\ndriver 1 PLC1\nnode 1 Node1 echo\nnode 2 Node2 echo\n"


def address_number(dotted):
    return int.from_bytes(socket.inet_aton(dotted), "big")


def settings(rows):
    text = "[Config]\nInit=1\nCount=%d\n[Option]\nPortNo=8000\nSerchType=0\n" % len(rows)
    for n, (address, node) in enumerate(rows):
        text += ("[Config@%d]\nCOM=%d\nConnect=2\nIPAddress=%d\nDriverID=1\nNodeID=%d\n"
                 "DriverName=PLC1\nNodeName=Node%d\n" % (n, n, address_number(address), node, node))
    return text


def silent_port(address):
    """A listener on port 21 whose accept queue is full: further SYNs go unanswered."""
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, 21))
    listener.listen(0)
    first = socket.create_connection((address, 21), timeout=3)
    second = socket.socket()
    second.setblocking(False)
    second.connect_ex((address, 21))
    return [listener, first, second]


class DeadPanelRow(unittest.TestCase):
    def setUp(self):
        self.root, self.env, self.rows = machine_root("vexa-relay-dead-", settings([(LIVE, 1), (DEAD, 2)]))
        self.port = os.path.join(self.root, "dev", self.rows[0][1])
        config = os.path.join(self.root, "panel.conf")
        with open(config, "w") as f:
            f.write(PANEL_CONFIG)
        self.panel = subprocess.Popen([os.path.join(BIN, "panelsim"), "--address", LIVE, "--config", config],
                                      stdout=subprocess.PIPE, text=True)
        assert self.panel.stdout.readline().startswith("panelsim " + LIVE)
        self.silent = silent_port(DEAD)
        self.relays = []

    def tearDown(self):
        for relay in self.relays:
            if relay.proc.poll() is None:
                relay.end(signal.SIGKILL)
        for s in self.silent:
            s.close()
        self.panel.terminate()
        self.panel.wait(10)
        subprocess.run([os.path.join(BIN, "vcpbus"), "stop"], env=self.env, capture_output=True, check=False)
        shutil.rmtree(self.root, ignore_errors=True)

    def run_relay(self, *args):
        relay = Relay([os.path.join(BIN, "linkrelay"), "run", *args], self.env)
        self.relays.append(relay)
        return relay

    def test_sigterm_while_the_dead_row_connects(self):
        saved = self.env["LINKRELAY_SETTINGS"]
        os.utime(saved, (0, 0))
        relay = self.run_relay("--connect", "0", "--connect", "1")
        self.assertTrue(relay.wait_for("online\t0\t"), relay.errors)
        started = time.monotonic()

        # The live row echoes while the dead row's connect is pending.
        with serial.Serial(self.port, 115200, timeout=2) as app:
            for n in range(20):
                data = b"echo %d while the other row connects\r\n" % n
                app.write(data)
                self.assertEqual(app.read(len(data)), data)
        self.assertLess(time.monotonic() - started, 2.0, "the echoes were held up")
        self.assertFalse(any(line.startswith("online\t1\t") for line in relay.lines))

        code, took = relay.end()
        self.assertEqual(code, 0, relay.errors)
        self.assertLess(took, 2.0)
        self.assertIn("offline\t0\t%s" % "\t".join(self.rows[0][1:]), relay.lines)
        self.assertGreater(os.stat(saved).st_mtime, 0, "the settings were not saved")

        # The panel got 'D' and released the node: it connects again at once.
        again = self.run_relay("--connect", "0")
        self.assertTrue(again.wait_for("online\t0\t", timeout=10), again.errors)
        self.assertFalse(any("already connected" in e for e in again.errors), again.errors)
        self.assertEqual(again.end()[0], 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
