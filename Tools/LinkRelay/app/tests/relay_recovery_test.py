"""`linkrelay run` with row 0 relayed to a panel stand-in (127.0.0.2, echo nodes, polling every
200 ms, so that it releases an unheard relay within a second) while the panel goes away and
comes back: killed and started again (a new data port), its cable out past its release, or
switched off past it (the silent form: nothing answers, connects hang). Each time the row shows
`linking`, then `online` again by itself, and echoes byte-exact within 3 s of the panel's return.
A panel that comes back with the node held by another host ends the row offline with the
message a refused connect gets. Over USB the device goes and comes back (SIGUSR1 twice): the
row shows `linking` meanwhile, and what the application wrote arrives once it is back."""
import os
import shutil
import signal
import socket
import struct
import subprocess
import time
import unittest

from relay_process import Relay, RelayRoot, machine_root, serial_with_port_21

serial = serial_with_port_21()

PANEL = "127.0.0.2"
POLLING = "poll-ms 200\ndriver 1 PLC1\nnode 1 Node1 echo\nnode 2 Node2 echo\n"
# A panel that never polls never lets a host go.
NEVER_POLLING = "poll-ms 0\ndriver 1 PLC1\nnode 1 Node1 echo\nnode 2 Node2 echo\n"
BOUND_S = 3.0


class OtherHost:
    """Another host of the panel: the command exchange, then 'C' on the data port."""

    def __init__(self, address):
        with socket.create_connection((address, 21), timeout=3) as c:
            f = c.makefile("rb")
            assert f.readline().startswith(b"220")
            c.sendall(b"NOOP\r\n")
            assert f.readline().startswith(b"200")
            c.sendall(b"FTPC 2PRT INIT\r\n")
            answer = f.readline().decode()
        port = int(answer.rsplit("Port=", 1)[1])
        self.data = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.data.settimeout(3)
        self.data.connect((address, port))

    def take_node(self, driver, node):
        self.data.send(bytes([2, ord("C"), 2, 0, driver, node]))
        while True:
            frame = self.data.recv(8192)
            if frame[:2] == b"\x02c":
                return struct.unpack_from("<H", frame, 4)[0]


class Recovery(unittest.TestCase):
    def setUp(self):
        self.r = RelayRoot("vexa-relay-recovery-", PANEL, POLLING)
        self.relay = None
        self.other = None

    def tearDown(self):
        if self.relay is not None and self.relay.proc.poll() is None:
            self.relay.end(signal.SIGKILL)
        if self.other is not None:
            self.other.data.close()
        self.r.close()

    def end_relay(self):
        if self.relay is not None and self.relay.proc.poll() is None:
            self.relay.end(signal.SIGKILL)

    def start(self, *more):
        self.relay = Relay([os.path.join(self.r.bin, "linkrelay"), "run", "--connect", "0", *more], self.r.env)
        self.assertTrue(self.relay.wait_for("online\t0\t"), self.relay.errors)
        self.app = serial.Serial(self.r.ports[0], 115200, timeout=5)
        self.addCleanup(self.app.close)
        self.echo(b"before the fault\r\n")
        time.sleep(0.6)  # a few polls: the relay knows the panel's period

    def states(self):
        return [line.split("\t")[0] for line in self.relay.lines if line.endswith("\t".join(self.r.rows[0][1:]))]

    def wait_states(self, want, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end and self.states() != want:
            time.sleep(0.02)
        return self.states() == want

    def echo(self, data):
        self.app.write(data)
        self.assertEqual(self.app.read(len(data)), data)

    def panel_again(self, config):
        self.r.panel.kill()
        self.r.panel.wait(10)
        path = os.path.join(self.r.root, "panel.conf")
        with open(path, "w") as f:
            f.write(config)
        self.r.panel = subprocess.Popen([os.path.join(self.r.bin, "panelsim"), "--address", PANEL, "--config", path],
                                        stdout=subprocess.PIPE, text=True)
        assert self.r.panel.stdout.readline().startswith("panelsim " + PANEL)

    def away_and_back(self, fault):
        """The panel goes away by `fault` and comes back; the moment it is back."""
        if fault == "killed":
            self.panel_again(POLLING)
            return time.monotonic()
        sig = signal.SIGUSR1 if fault == "cable" else signal.SIGPWR
        self.r.panel.send_signal(sig)
        self.assertTrue(self.relay.wait_for("linking\t0\t", timeout=5), self.relay.lines)
        time.sleep(1.2)  # past the panel's release
        self.r.panel.send_signal(sig)
        return time.monotonic()

    def test_row_comes_back_by_itself(self):
        for fault in ("killed", "cable", "switched off"):
            with self.subTest(fault=fault):
                try:
                    self.comes_back(fault)
                finally:
                    self.end_relay()

    def comes_back(self, fault):
        trace = os.path.join(self.r.root, "relay.pcapng")
        self.start("--trace", trace)
        back = self.away_and_back(fault)
        self.assertTrue(self.wait_states(["online", "linking", "online"], BOUND_S + 5), self.relay.lines)
        data = bytes(range(256)) * 8
        self.echo(data)
        took = time.monotonic() - back
        print("%s: relaying again %.2f s after the panel's return" % (fault, took))
        self.assertLess(took, BOUND_S)
        status = subprocess.run([os.path.join(self.r.bin, "linkrelay"), "status"], env=self.r.env,
                                capture_output=True, text=True).stdout.splitlines()[0].split("\t")
        self.assertEqual(status[0], "online")
        self.assertGreaterEqual(int(status[12]), 1, status)  # relinks
        self.assertEqual(self.relay.end()[0], 0, self.relay.errors)
        self.assertEqual(self.states(), ["online", "linking", "online", "offline"])
        self.app.close()
        # The trace tells the story in comments beside the traffic.
        with open(trace, "rb") as f:
            capture = f.read()
        for note in (b"COM1: link lost; linking again", b"COM1: link made again; connect sent", b"COM1: online again"):
            self.assertIn(note, capture)

    def test_node_held_elsewhere_on_return(self):
        self.start()
        self.panel_again(NEVER_POLLING)
        self.other = OtherHost(PANEL)
        self.assertEqual(self.other.take_node(1, 1), 0)
        self.assertTrue(self.wait_states(["online", "linking", "offline"], 10), self.relay.lines)
        self.assertTrue(any("already connected" in e for e in self.relay.errors), self.relay.errors)
        self.assertEqual(self.relay.end()[0], 0, self.relay.errors)


USB_SETTINGS = ("[Config]\nInit=1\nCount=1\n[Option]\nPortNo=8000\nSerchType=0\n"
                "[Config@0]\nCOM=0\nConnect=1\nIPAddress=0\nDriverID=1\nNodeID=1\nDriverName=PLC1\nNodeName=Node1\n")


class UsbRecovery(unittest.TestCase):
    def setUp(self):
        self.bin = os.environ["VEXA_BIN_DIR"]
        self.root, self.env, self.rows = machine_root("vexa-relay-usb-recovery-", USB_SETTINGS)
        config = os.path.join(self.root, "panel.conf")
        with open(config, "w") as f:
            f.write("poll-ms 100\ndriver 1 PLC1\nnode 1 Node1 echo\n")
        self.panel = subprocess.Popen([os.path.join(self.bin, "panelsim"), "--address", "127.0.0.3", "--usb",
                                       "--config", config], env=self.env, stdout=subprocess.PIPE, text=True)
        assert self.panel.stdout.readline().startswith("panelsim 127.0.0.3")
        self.relay = None

    def tearDown(self):
        if self.relay is not None and self.relay.proc.poll() is None:
            self.relay.end(signal.SIGKILL)
        self.panel.terminate()
        self.panel.wait(10)
        subprocess.run([os.path.join(self.bin, "vcpbus"), "stop"], env=self.env, capture_output=True, check=False)
        shutil.rmtree(self.root, ignore_errors=True)

    def states(self):
        return [line.split("\t")[0] for line in self.relay.lines]

    def test_device_gone_and_back(self):
        self.relay = Relay([os.path.join(self.bin, "linkrelay"), "run", "--connect", "0"], self.env)
        self.assertTrue(self.relay.wait_for("online\t0\t"), self.relay.errors)
        with serial.Serial(os.path.join(self.root, "dev", self.rows[0][1]), 115200, timeout=5) as app:
            app.write(b"before\r\n")
            self.assertEqual(app.read(8), b"before\r\n")
            self.panel.send_signal(signal.SIGUSR1)
            self.assertTrue(self.relay.wait_for("linking\t0\t", timeout=10), self.relay.lines)
            meanwhile = bytes(range(256)) * 4
            app.write(meanwhile)  # waits in the port
            self.panel.send_signal(signal.SIGUSR1)
            back = time.monotonic()
            self.assertEqual(app.read(len(meanwhile)), meanwhile)
            took = time.monotonic() - back
            print("usb: relaying again %.2f s after the device's return" % took)
            self.assertLess(took, BOUND_S)
        end = time.monotonic() + 5
        while time.monotonic() < end and self.states() != ["online", "linking", "online"]:
            time.sleep(0.02)
        self.assertEqual(self.states(), ["online", "linking", "online"])
        self.assertEqual(self.relay.end()[0], 0, self.relay.errors)


if __name__ == "__main__":
    unittest.main(verbosity=2)
