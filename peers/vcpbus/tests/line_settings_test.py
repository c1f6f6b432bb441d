"""What a pty port of the bus holds, driven with pyserial as an application would:
everything but parity, 6 or 7 data bits and the modem lines works, and those fail
the way `vcpbus --help` says."""
import errno
import os
import shutil
import subprocess
import sys
import tempfile
import termios
import unittest

try:
    import serial
except ImportError:
    print("python3-serial is missing (scripts/deps.sh installs it)")
    sys.exit(77)

BIN = os.environ.get("VEXA_BIN_DIR", "")


def error_number(e):
    """pyserial passes the C library's error on as SerialException or as termios.error."""
    return e.errno if isinstance(e, OSError) else e.args[0]


def bus(*args):
    return subprocess.run([os.path.join(BIN, "vcpbus"), *args], capture_output=True, text=True, check=False)


class LineSettings(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="vexa-line-settings-")
        os.environ["VEXA_ROOT"] = cls.root
        assert bus("start", "--pairs", "1").returncode == 0
        for side, target in (("PNP0503\\0", "COM2"), ("PNP0504\\0", "COM1")):
            key = "SYSTEM\\CurrentControlSet\\Enum\\ACPI\\" + side + "\\Device Parameters"
            subprocess.run([os.path.join(BIN, "vreg"), "set", key, "TargetPortName", "REG_SZ", target], check=True)
        assert bus("restart").returncode == 0
        cls.user = os.path.join(cls.root, "dev", "COM1")
        cls.panel = os.path.join(cls.root, "dev", "COM2")

    @classmethod
    def tearDownClass(cls):
        bus("stop")
        shutil.rmtree(cls.root, ignore_errors=True)

    def carries(self, app):
        """Bytes pass both ways between the application's port and the partner."""
        with serial.Serial(self.panel, 115200, timeout=2) as peer:
            data = bytes(range(256))
            app.write(data)
            self.assertEqual(peer.read(len(data)), data)
            peer.write(b"back\x00\xff")
            self.assertEqual(app.read(6), b"back\x00\xff")

    def test_everything_but_parity_and_size_works(self):
        cases = [dict(baudrate=b) for b in (300, 1200, 9600, 19200, 38400, 115200, 230400, 921600, 12345)]
        cases += [dict(stopbits=serial.STOPBITS_TWO), dict(stopbits=serial.STOPBITS_ONE_POINT_FIVE),
                  dict(rtscts=True), dict(xonxoff=True), dict(dsrdtr=True), dict(exclusive=True),
                  dict(bytesize=serial.FIVEBITS)]
        for kw in cases:
            for attempt in ("first open", "second open"):  # a pty keeps its settings between opens
                with self.subTest(settings=kw, open=attempt):
                    with serial.Serial(self.user, timeout=2, **kw) as app:
                        app.send_break(0.01)
                        app.reset_input_buffer()
                        app.reset_output_buffer()
                        self.carries(app)
        with serial.Serial(self.user, 9600, timeout=2) as app:
            for baud in (19200, 115200, 2400):
                app.baudrate = baud  # changing the speed while open
                self.carries(app)

    def test_parity_and_short_bytes_fail_as_documented(self):
        refused = (serial.SerialException, termios.error)
        # (setting, whether changing only it on an open 8N1 port is refused: odd parity
        # also sets PARODD, which a pty keeps, so that change passes silently once)
        for kw, refused_alone in ((dict(parity=serial.PARITY_EVEN), True), (dict(parity=serial.PARITY_ODD), False),
                                  (dict(bytesize=serial.SEVENBITS), True), (dict(bytesize=serial.SIXBITS), True)):
            with self.subTest(settings=kw):
                serial.Serial(self.user, 9600).close()
                # The first open changes the speed as well, so the C library reports success.
                serial.Serial(self.user, 19200, **kw).close()
                with self.assertRaises(refused) as failure:
                    serial.Serial(self.user, 19200, **kw)
                self.assertEqual(error_number(failure.exception), errno.EINVAL)
                if not refused_alone:
                    continue
                with serial.Serial(self.user, 9600) as app:
                    with self.assertRaises(refused) as failure:
                        setattr(app, *next(iter(kw.items())))
                    self.assertEqual(error_number(failure.exception), errno.EINVAL)

    def test_modem_lines_are_missing(self):
        with serial.Serial(self.user, 9600) as app:
            for line in ("cts", "dsr", "ri", "cd"):
                with self.subTest(line=line), self.assertRaises(OSError) as failure:
                    getattr(app, line)
                self.assertEqual(failure.exception.errno, errno.ENOTTY)
            with self.assertRaises(OSError) as failure:
                app.dtr = False
            self.assertEqual(failure.exception.errno, errno.ENOTTY)

    def test_help_and_status_say_so(self):
        self.assertIn("no parity", bus("--help").stdout)
        self.assertIn("EINVAL", bus("--help").stdout)
        status = bus("status").stdout
        self.assertIn("COM1\tuser\ttarget COM2", status)
        self.assertIn("8 data bits, no parity", status)


if __name__ == "__main__":
    unittest.main(verbosity=2)
