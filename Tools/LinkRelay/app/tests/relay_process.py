"""`linkrelay run` as a child process (or run.sh, which ends in it), its output collected line
by line; shared by the relay tests and the relay soak. Also the relay tests' surroundings: the
machine root run.sh sets up and a panel stand-in whose nodes echo."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time


def serial_with_port_21():
    """pyserial, for a test that relays to a panel stand-in on port 21; such a test needs a
    private network namespace (unshare -rn) or root. Exits 77 (skipped) without either."""
    try:
        import serial
    except ImportError:
        print("python3-serial is missing (scripts/deps.sh installs it)")
        sys.exit(77)
    if os.environ.get("VEXA_NO_NETNS") == "1" and os.geteuid() != 0:
        print("needs a private network namespace (unshare -rn) or root for the panel's port 21")
        sys.exit(77)
    return serial


def machine_root(prefix, settings=None):
    """A machine root set up as run.sh sets it up (the bus, the pairs, and `settings` as the
    settings file, else run.sh's ready-made one), for `linkrelay` without a display.
    Returns the root, the environment and the rows `list` shows (tab-separated fields)."""
    root = tempfile.mkdtemp(prefix=prefix)
    env = dict(os.environ, VEXA_ROOT=root, VEXA_PREBUILT=os.environ["VEXA_BIN_DIR"],
               LINKRELAY_SETTINGS=os.path.join(root, "linkrelay.dat"))
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"):
        env.pop(name, None)
    if settings is not None:
        with open(env["LINKRELAY_SETTINGS"], "w") as f:
            f.write(settings)
    listed = subprocess.run([os.path.join(os.environ["VEXA_SOURCE_DIR"], "run.sh"), "list"], env=env,
                            capture_output=True, text=True, check=True).stdout
    return root, env, [line.split("\t") for line in listed.splitlines()]


class Relay:
    def __init__(self, argv, env):
        self.proc = subprocess.Popen(argv, env=env, text=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines, self.errors = [], []
        self.readers = [threading.Thread(target=self._collect, args=(s, l), daemon=True)
                        for s, l in ((self.proc.stdout, self.lines), (self.proc.stderr, self.errors))]
        for r in self.readers:
            r.start()

    @staticmethod
    def _collect(stream, into):
        for line in stream:
            into.append(line.rstrip("\n"))

    def wait_for(self, prefix, timeout=30):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if any(line.startswith(prefix) for line in self.lines):
                return True
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        return any(line.startswith(prefix) for line in self.lines)

    def end(self, sig=signal.SIGTERM, timeout=15):
        """Signals the relay; its exit code and how long it took."""
        start = time.monotonic()
        self.proc.send_signal(sig)
        code = self.proc.wait(timeout)
        for r in self.readers:
            r.join(5)
        return code, time.monotonic() - start


class RelayRoot:
    """A machine root as run.sh sets it up (two pairs, the ready-made settings, `rows` as
    `linkrelay list` shows them) and a panel stand-in on `panel` with `panel_config`."""

    def __init__(self, prefix, panel, panel_config):
        self.bin = os.environ["VEXA_BIN_DIR"]
        self.root, self.env, self.rows = machine_root(prefix)
        assert [r[4] for r in self.rows] == ["Node1", "Node2"], self.rows
        self.ports = [os.path.join(self.root, "dev", r[1]) for r in self.rows]
        config = os.path.join(self.root, "panel.conf")
        with open(config, "w") as f:
            f.write(panel_config)
        self.panel = subprocess.Popen([os.path.join(self.bin, "panelsim"), "--address", panel, "--config", config],
                                      stdout=subprocess.PIPE, text=True)
        assert self.panel.stdout.readline().startswith("panelsim " + panel)

    def close(self):
        self.panel.terminate()
        self.panel.wait(10)
        subprocess.run([os.path.join(self.bin, "vcpbus"), "stop"], env=self.env, capture_output=True, check=False)
        shutil.rmtree(self.root, ignore_errors=True)
