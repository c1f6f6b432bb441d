"""The direct attach with real programs on the user side: pyserial and socat talk
to COM1 while a program that opened its partner COM2 through the serial service
(as the relay does) carries the pair itself and echoes. Killing that program
gives the pair back to the bus, and the user side goes on through it."""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

try:
    import serial
except ImportError:
    print("python3-serial is missing (scripts/deps.sh installs it)")
    sys.exit(77)

if shutil.which("socat") is None:
    print("socat is missing (scripts/deps.sh installs it)")
    sys.exit(77)

BIN = os.environ.get("VEXA_BIN_DIR", "")


def bus(*args):
    return subprocess.run([os.path.join(BIN, "vcpbus"), *args], capture_output=True, text=True, check=False)


def status_shows(text, seconds=5):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if text in bus("status").stdout:
            return True
        time.sleep(0.05)
    return False


def socat_round_trip(port, data):
    """socat writes `data` to the port and prints what comes back until a second of quiet."""
    done = subprocess.run(["socat", "-t", "1", "-", "FILE:%s,raw,echo=0" % port], input=data,
                          capture_output=True, timeout=20, check=False)
    return done.stdout


class AttachedEcho(unittest.TestCase):
    PAIRS = 4  # pair i: user side COM(2i+1), panel side COM(2i+2)

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vexa-attach-")
        os.environ["VEXA_ROOT"] = self.root
        self.assertEqual(bus("start", "--pairs", str(self.PAIRS)).returncode, 0)
        for i in range(self.PAIRS):
            base = "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\ACPI\\%s\\" + str(i) + "\\Device Parameters"
            for key, target in ((base % "PNP0503", "COM%d" % (2 * i + 2)), (base % "PNP0504", "COM%d" % (2 * i + 1))):
                subprocess.run([os.path.join(BIN, "vreg"), "set", key, "TargetPortName", "REG_SZ", target], check=True)
        self.assertEqual(bus("restart").returncode, 0)
        self.user = os.path.join(self.root, "dev", "COM1")
        self.echo = None
        self.more_echoes = []

    def tearDown(self):
        self.end_echo()
        for e in self.more_echoes:
            e.kill()
            e.wait()
            e.stdout.close()
        bus("stop")
        shutil.rmtree(self.root, ignore_errors=True)

    def end_echo(self):
        if self.echo is not None:
            self.echo.kill()
            self.echo.wait()
            self.echo.stdout.close()
            self.echo = None

    def start_echo(self):
        self.end_echo()
        self.echo = subprocess.Popen([os.path.join(BIN, "vcpbus_attach_echo"), "2"], stdout=subprocess.PIPE, text=True)
        self.assertEqual(self.echo.stdout.readline().strip(), "ready")
        self.assertTrue(status_shows("COM2\tpanel\ttarget COM1\topen\tattached, pid %d" % self.echo.pid))

    def pyserial_round_trips(self, baud):
        with serial.Serial(self.user, baud, timeout=3) as s:
            for chunk in (b"x", b"hello\r\n", bytes(range(256))):
                s.write(chunk)
                self.assertEqual(s.read(len(chunk)), chunk)
            # A block larger than the ptys hold, read while it is written.
            block = os.urandom(300000)
            back = []
            reader = threading.Thread(target=lambda: back.append(s.read(len(block))))
            reader.start()
            s.write(block)
            reader.join()
            self.assertTrue(back[0] == block, "%d of %d bytes came back" % (len(back[0]), len(block)))
            s.reset_input_buffer()
            s.write(b"after a flush")
            self.assertEqual(s.read(13), b"after a flush")

    def test_attached_before_and_after_the_user_opens(self):
        self.start_echo()
        # Opened after the echo attached, closed, opened again: each time the echo is woken.
        for baud in (9600, 115200):
            self.pyserial_round_trips(baud)
        data = os.urandom(20000)
        self.assertEqual(socat_round_trip(self.user, data), data)
        self.pyserial_round_trips(115200)

    def test_a_user_side_reopened_for_every_answer_loses_none(self):
        """An application that opens the port, asks, reads the answer and closes,
        over and over on every pair at once, with the bus at the lowest priority
        so that it is often preempted while it resets a user side a client just
        left. Every answer arrives, and nothing of an earlier one: on the attached
        pairs as on the last one, which its echo leaves on the bus's path."""
        self.start_echo()
        for i in range(1, self.PAIRS):
            on_bus = i == self.PAIRS - 1
            env = dict(os.environ, VEXA_DIRECT_ATTACH="0") if on_bus else None
            e = subprocess.Popen([os.path.join(BIN, "vcpbus_attach_echo"), str(2 * i + 2)], stdout=subprocess.PIPE,
                                 text=True, env=env)
            self.more_echoes.append(e)
            self.assertEqual(e.stdout.readline().strip(), "ready")
            line = "COM%d\tpanel\ttarget COM%d\topen" % (2 * i + 2, 2 * i + 1)
            self.assertTrue(status_shows(line + ("\n" if on_bus else "\tattached, pid %d" % e.pid)))
        with open(os.path.join(self.root, "run", "vcpbus.pid")) as f:
            os.setpriority(os.PRIO_PROCESS, int(f.read()), 19)
        rounds = int(os.environ.get("VEXA_ATTACH_ROUNDS", "2000"))

        def ask_and_close(pair):
            """Exit code: rounds whose answer was missing, short or wrong (at most 100)."""
            bad = 0
            for n in range(rounds):
                with serial.Serial(os.path.join(self.root, "dev", "COM%d" % (2 * pair + 1)), 115200, timeout=1) as s:
                    ask = b"%d:%d;" % (pair, n)
                    s.write(ask)
                    if s.read(len(ask)) != ask or s.in_waiting:
                        bad += 1
            return min(bad, 100)

        askers = []
        for pair in range(self.PAIRS):
            pid = os.fork()
            if pid == 0:
                code = 101
                try:
                    code = ask_and_close(pair)
                finally:
                    os._exit(code)
            askers.append(pid)
        bad = [os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) for pid in askers]
        self.assertEqual(bad, [0] * self.PAIRS, "rounds lost on each pair, of %d" % rounds)
        self.assertTrue(status_shows("COM2\tpanel\ttarget COM1\topen\tattached, pid %d" % self.echo.pid))

    def test_a_killed_attached_program_gives_the_pair_back(self):
        with serial.Serial(self.user, 115200, timeout=3) as s:
            self.start_echo()
            s.write(b"ping")
            self.assertEqual(s.read(4), b"ping")
            self.end_echo()  # SIGKILL
            self.assertTrue(status_shows("COM2\tpanel\ttarget COM1\tclosed\n"))
            # socat on the partner's link: the path through the bus, as before.
            partner = subprocess.Popen(["socat", "-u", "FILE:%s,raw,echo=0" % os.path.join(self.root, "dev", "COM2"),
                                        "-"], stdout=subprocess.PIPE)
            try:
                self.assertTrue(status_shows("COM2\tpanel\ttarget COM1\topen\n"))
                s.write(b"through the bus")
                self.assertEqual(partner.stdout.read(15), b"through the bus")
            finally:
                partner.kill()
                partner.wait()
                partner.stdout.close()
            # And a new attach takes it again.
            self.start_echo()
            s.write(b"again")
            self.assertEqual(s.read(5), b"again")


if __name__ == "__main__":
    unittest.main(verbosity=2)
