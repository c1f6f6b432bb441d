"""The status socket belongs to the user the relay runs as: another user's client is refused (by
the socket file's mode, and by the peer's credentials when the mode lets it through), and a client
refuses a socket that another user listens on. Root only: the other user is uid 65534 via setpriv."""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from relay_process import Relay

if os.geteuid() != 0 or shutil.which("setpriv") is None:
    print("needs root and setpriv to act as another user")
    sys.exit(77)

BIN = os.environ["VEXA_BIN_DIR"]
SOURCE = os.environ["VEXA_SOURCE_DIR"]
LINKRELAY = os.path.join(BIN, "linkrelay")
OTHER = ["setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"]

# A listener on the status path that answers like a LinkRelay with no rows.
FAKE_SERVER = """
import os, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1])
s.listen(1)
print("ready", flush=True)
c, _ = s.accept()
c.sendall(b"linkrelay-status 1\\n")
c.close()
"""

# A client that reads whatever the listener writes before it closes.
RAW_CLIENT = """
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
s.settimeout(10)
data = b""
while True:
    chunk = s.recv(4096)
    if not chunk:
        break
    data += chunk
print("answered %d bytes" % len(data))
"""


def wait_until(done, timeout=30):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if done():
            return True
        time.sleep(0.05)
    return done()


class StatusUsers(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vexa-status-users-")
        os.chmod(self.root, 0o755)
        self.env = dict(os.environ, VEXA_ROOT=self.root, VEXA_PREBUILT=BIN,
                        LINKRELAY_SETTINGS=os.path.join(self.root, "linkrelay.dat"))
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "NOTIFY_SOCKET", "WATCHDOG_USEC"):
            self.env.pop(name, None)
        subprocess.run([os.path.join(SOURCE, "run.sh"), "list"], env=self.env, capture_output=True, check=True)
        self.path = os.path.join(self.root, "run", "linkrelay.status")

    def tearDown(self):
        subprocess.run([os.path.join(BIN, "vcpbus"), "stop"], env=self.env, capture_output=True, check=False)
        shutil.rmtree(self.root, ignore_errors=True)

    def status_as(self, prefix):
        return subprocess.run(prefix + [LINKRELAY, "status"], env=self.env, capture_output=True, text=True,
                              timeout=30)

    def test_another_users_client_is_refused(self):
        relay = Relay([LINKRELAY, "run"], self.env)
        try:
            self.assertTrue(wait_until(lambda: os.path.exists(self.path)), relay.errors)
            self.assertEqual(os.stat(self.path).st_mode & 0o777, 0o600)
            self.assertEqual(self.status_as([]).returncode, 0)
            os.chmod(os.path.join(self.root, "run"), 0o755)
            # The mode keeps it out...
            r = self.status_as(OTHER)
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertEqual(r.stdout, "")
            # ...and with the mode opened, the relay checks who connected and answers nothing
            # (linkrelay itself would not even ask: the socket is root's, another user's).
            os.chmod(self.path, 0o666)
            r = self.status_as(OTHER)
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertIn("another user", r.stderr)
            got = subprocess.run(OTHER + [sys.executable, "-c", RAW_CLIENT, self.path], capture_output=True,
                                 text=True, timeout=30)
            self.assertEqual(got.stdout.strip(), "answered 0 bytes", got.stderr)
            self.assertEqual(self.status_as([]).returncode, 0)
        finally:
            self.assertEqual(relay.end()[0], 0)

    def test_a_socket_of_another_user_is_refused(self):
        run = os.path.join(self.root, "run")
        os.chmod(run, 0o777)
        server = subprocess.Popen(OTHER + [sys.executable, "-c", FAKE_SERVER, self.path], stdout=subprocess.PIPE,
                                  text=True)
        try:
            self.assertEqual(server.stdout.readline().strip(), "ready")
            self.assertEqual(os.stat(self.path).st_uid, 65534)
            r = self.status_as([])
            self.assertEqual(r.returncode, 1)
            self.assertIn("another user", r.stderr)
            self.assertEqual(r.stdout, "")
        finally:
            server.kill()
            server.wait(5)


if __name__ == "__main__":
    unittest.main(verbosity=2)
