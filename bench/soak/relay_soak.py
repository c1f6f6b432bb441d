"""Relay soak: the main job as run.sh runs it (the virtual COM bus with two pairs, the panel
stand-in on 127.0.0.2 in a private network namespace, `linkrelay run --connect-all`), and an
application on each user-side port (pyserial, as a user's program) sending numbered blocks of
seeded random bytes through both relays at once for a while. Unless --no-usb, a third pair
relays to a second panel stand-in over its USB endpoint, as a third live relay. The panel's echo nodes send each
block back; every block must come back whole, once, in order. Meanwhile the resident memory
and open descriptors of linkrelay, vcpbus and panelsim are sampled.

With --panel-restart-s N the Ethernet panel stand-in is killed every N seconds and started
again on its address (a new data port, knowing no relay): the relays must come back by
themselves. What was on its way when the panel died is lost; the soak reports that loss and
how long each restart held the relays up, instead of failing on it.

    relay_soak.py [--seconds N] [--bin DIR] ...      (--help lists the options)

Exit 0 when nothing was lost, changed or reordered (with restarts: every relay came back after
each one), no relay went offline, and (runs of 2 minutes or more) no process grew."""
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

import procstat

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../Tools/LinkRelay/app/tests"))
from relay_process import Relay  # noqa: E402

try:
    import serial
except ImportError:
    print("python3-serial is missing (scripts/deps.sh installs it)")
    sys.exit(77)

SOURCE = procstat.SOURCE
MAGIC = b"\xa5\x5a"
HEAD = struct.Struct("<IH")  # sequence number, payload length
TAIL = struct.Struct("<I")   # CRC-32 of head and payload
IDLE_LIMIT_S = 10            # no byte back for this long with blocks on their way: a stall (--stall-s)


def payload(seed, row, seq, n):
    return random.Random((seed << 40) ^ (row << 32) ^ seq).randbytes(n)


def frame(seed, row, seq, n):
    body = HEAD.pack(seq, n) + payload(seed, row, seq, n)
    return MAGIC + body + TAIL.pack(zlib.crc32(body))


class Stream:
    """One application on one user-side port: a writer keeping at most `window` bytes on
    their way, random block sizes and now and then a pause; a reader checking what comes back."""

    def __init__(self, row, path, args):
        self.row, self.path, self.args = row, path, args
        self.port = serial.Serial(path, 115200, timeout=0.2, write_timeout=IDLE_LIMIT_S)
        self.cond = threading.Condition()
        self.sent = self.received = 0
        self.blocks_sent = self.blocks_back = 0
        self.lost_blocks = self.order_errors = self.corrupt = 0
        self.written_off = 0  # bytes given up after a stall, so that the traffic goes on
        self.stalls = 0
        self.writing_done = False
        self.failed = False
        self.error = None

    def in_flight(self):
        return self.sent - self.received - self.written_off

    def write(self, deadline):
        rng = random.Random(self.args.seed * 7919 + self.row)
        seq = 0
        try:
            while time.monotonic() < deadline:
                data = frame(self.args.seed, self.row, seq, rng.randint(1, self.args.max_block))
                with self.cond:
                    while self.in_flight() + len(data) > self.args.window and not self.failed:
                        self.cond.wait(0.5)
                    if self.failed:
                        break
                self.port.write(data)
                with self.cond:
                    self.sent += len(data)
                    self.blocks_sent += 1
                seq += 1
                if rng.random() < 0.01:
                    time.sleep(rng.uniform(0, 0.3))
        except Exception as e:  # noqa: BLE001 - reported with the figures
            self.error = "writer: %r" % e
        with self.cond:
            self.writing_done = True
            self.cond.notify_all()

    def read(self):
        buf = bytearray()
        expect = 0
        last_byte = time.monotonic()
        try:
            while True:
                chunk = self.port.read(max(1, self.port.in_waiting))
                now = time.monotonic()
                with self.cond:
                    if chunk:
                        self.received += len(chunk)
                        last_byte = now
                        self.cond.notify_all()
                    elif self.in_flight() > 0 and now - last_byte > self.args.stall_s:
                        # Counted as lost; the writer goes on, which shows whether the relay recovers.
                        self.written_off += self.in_flight()
                        self.stalls += 1
                        last_byte = now
                        self.cond.notify_all()
                    if self.writing_done and self.in_flight() <= 0:
                        done = True
                    else:
                        done = False
                buf += chunk
                expect = self._parse(buf, expect)
                if done:
                    return
        except Exception as e:  # noqa: BLE001
            self.error = "reader: %r" % e
            with self.cond:
                self.failed = True
                self.cond.notify_all()

    def _parse(self, buf, expect):
        at = 0
        while len(buf) - at >= 2 + HEAD.size:
            if buf[at:at + 2] != MAGIC:
                self.corrupt += 1
                nxt = buf.find(MAGIC, at + 1)
                at = nxt if nxt >= 0 else len(buf) - 1
                continue
            seq, n = HEAD.unpack_from(buf, at + 2)
            end = at + 2 + HEAD.size + n + TAIL.size
            if end > len(buf):
                break
            body = bytes(buf[at + 2:end - TAIL.size])
            if TAIL.unpack_from(buf, end - TAIL.size)[0] != zlib.crc32(body) or \
                    body[HEAD.size:] != payload(self.args.seed, self.row, seq, n):
                self.corrupt += 1
                at += 1
                continue
            if seq != expect:
                self.order_errors += 1
                if seq > expect:
                    self.lost_blocks += seq - expect
            expect = seq + 1
            self.blocks_back += 1
            at = end
        del buf[:at]
        return expect


def ports_to_open(relay):
    """{row: user-side port} from the lines of run.sh that say which port to open."""
    out = {}
    for line in relay.lines:
        if line.startswith("Row ") and ": open " in line:
            row, rest = line[4:].split(": open ", 1)
            out[int(row)] = rest.split(" to talk to ")[0]
    return out


def parse_args():
    p = procstat.parser("Soaks the main job's two relays, and a third over USB, with random traffic "
                                            "checked end to end, sampling memory and descriptors.")
    p.add_argument("--seconds", type=float, default=5, help="how long the traffic runs (default 5, a smoke run)")
    p.add_argument("--sample-s", type=float, default=2, help="seconds between memory samples (2)")
    p.add_argument("--window", type=int, default=32768, help="most bytes on their way per relay (32768)")
    p.add_argument("--max-block", type=int, default=4096, help="largest block (4096 bytes)")
    p.add_argument("--seed", type=int, default=1, help="seed of the block sizes and bytes (1)")
    p.add_argument("--no-usb", action="store_true", help="only the main job's two Ethernet relays")
    p.add_argument("--usb-poll-ms", type=int, default=100,
                   help="how often the USB panel polls (100; a 'W' waits for the next poll, and a relay "
                        "that leaves five unanswered, 0.5 s here, loses its session and what was on its way)")
    p.add_argument("--trace", action="store_true",
                   help="linkrelay and the USB panel write pcapng traces into the machine root")
    p.add_argument("--keep-root", action="store_true", help="leave the machine root and its logs in place")
    p.add_argument("--panel-restart-s", type=float, default=0,
                   help="kill the Ethernet panel stand-in every N seconds and start it again (0: never)")
    p.add_argument("--stall-s", type=float, default=IDLE_LIMIT_S,
                   help="seconds without a byte back, blocks on their way, before they count as lost and the "
                        "traffic goes on (%d; 2 suits --panel-restart-s)" % IDLE_LIMIT_S)
    return p.parse_args()


def can_serve_port_21():
    """run.sh serves the panel's port 21 in a private network namespace, or as root."""
    if os.geteuid() == 0:
        return True
    return any(subprocess.run(cmd + ["true"], capture_output=True).returncode == 0
               for cmd in (["unshare", "--net", "--map-current-user", "--keep-caps"], ["unshare", "-rn"]))


def main():
    args = parse_args()
    if not can_serve_port_21():
        print("needs a private network namespace (unshare -rn) or root for the panel's port 21")
        return 77
    bin_dir = os.path.abspath(args.bin)
    root = tempfile.mkdtemp(prefix="vexa-relay-soak-")
    env = dict(os.environ, VEXA_ROOT=root, VEXA_PREBUILT=bin_dir, VEXA_UI="console",
               LINKRELAY_SETTINGS=os.path.join(root, "linkrelay.dat"))
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    print("relay soak: %.0f s of traffic, window %d, blocks up to %d bytes, seed %d; %d CPUs, load %s"
          % (args.seconds, args.window, args.max_block, args.seed, os.cpu_count(), procstat.load_average()),
          flush=True)
    usb = None if args.no_usb else UsbPanel(args, bin_dir, root, env)
    trace = ["--trace", os.path.join(root, "linkrelay.pcapng")] if args.trace else []
    relay = Relay([os.path.join(SOURCE, "run.sh"), "run", "--connect-all", *trace], env)
    try:
        return soak(args, bin_dir, root, env, relay, usb)
    finally:
        for p in (relay.proc, usb.proc if usb else None):
            if p and p.poll() is None:
                p.kill()
                p.wait()
        subprocess.run([os.path.join(bin_dir, "vcpbus"), "stop"], env=env, capture_output=True, check=False)
        if args.keep_root:
            print("machine root kept: %s" % root)
        else:
            shutil.rmtree(root, ignore_errors=True)


class UsbPanel:
    """A third pair and a second panel stand-in serving its USB endpoint (in a network namespace
    of its own, as its command port is 21 too), set up before run.sh, which keeps both."""

    def __init__(self, args, bin_dir, root, env):
        subprocess.run(["./bussetup", "3"], cwd=bin_dir, env=env, capture_output=True, check=False)
        subprocess.run([os.path.join(bin_dir, "linkrelay"), "check"], env=dict(env, VEXA_ANSWERS="yes,yes"),
                       capture_output=True, check=False)
        rows = [(0, 2, 2130706434, 1), (1, 2, 2130706434, 2), (2, 1, 0, 1)]  # pair, Connect (2 LAN, 1 USB), address, node
        with open(env["LINKRELAY_SETTINGS"], "w") as f:
            f.write("[Config]\nInit=1\nCount=3\n[Option]\nPortNo=8000\nSerchType=0\n")
            for i, (pair, kind, address, node) in enumerate(rows):
                f.write("[Config@%d]\nCOM=%d\nConnect=%d\nIPAddress=%d\nDriverID=1\nNodeID=%d\n"
                        "DriverName=PLC1\nNodeName=Node%d\n" % (i, pair, kind, address, node, node))
        config = os.path.join(root, "usb-panel.conf")
        with open(config, "w") as f:
            f.write("discovery-port 0\npoll-ms %d\ndriver 1 PLC1\nnode 1 Node1 echo\n" % args.usb_poll_ms)
        self.out = open(os.path.join(root, "usb-panel.log"), "w")
        self.proc = subprocess.Popen([os.path.join(SOURCE, "scripts/in-netns.sh"), os.path.join(bin_dir, "panelsim"),
                                      "--address", "127.0.0.2", "--usb", "--config", config] +
                                     (["--trace", os.path.join(root, "usb-panel.pcapng")] if args.trace else []),
                                     env=env,
                                     stdout=self.out, stderr=subprocess.STDOUT)
        end = time.monotonic() + 10
        while time.monotonic() < end and self.proc.poll() is None:
            with open(self.out.name) as f:
                if f.read().startswith("panelsim "):
                    return
            time.sleep(0.05)
        raise RuntimeError("the USB panel stand-in did not start")


class PanelRestarts:
    """Kills the Ethernet panel stand-in every --panel-restart-s seconds and starts it again on
    its address, in linkrelay's network namespace; times each restart until every Ethernet row
    has printed `linking` and then `online` again."""

    def __init__(self, args, bin_dir, root, env, relay, pid, rows):
        self.args, self.bin_dir, self.root, self.env, self.relay = args, bin_dir, root, env, relay
        self.pid, self.rows, self.proc = pid, rows, None
        self.times = []        # seconds from each kill until every row was online again
        self.not_back = 0      # restarts after which a row did not come back

    def enter(self):
        """nsenter arguments into linkrelay's namespaces, when they are not ours."""
        def ns(pid, kind):
            return os.readlink("/proc/%s/ns/%s" % (pid, kind))
        target = self.relay.proc.pid
        if ns(target, "net") == ns("self", "net"):
            return []
        out = ["nsenter", "--target", str(target), "--net"]
        if ns(target, "user") != ns("self", "user"):
            out += ["--user", "--preserve-credentials"]
        return out + ["--"]

    @staticmethod
    def alive(pid):
        """Not yet gone: linkrelay, the first panel's parent, does not reap it, so dead is a zombie too."""
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False

    def restart(self):
        os.kill(self.pid, signal.SIGKILL)
        if self.proc is not None:
            self.proc.wait()
        else:
            while self.alive(self.pid):
                time.sleep(0.01)
        log = open(os.path.join(self.root, "run", "panelsim.log"), "a")
        self.proc = subprocess.Popen(self.enter() + [os.path.join(self.bin_dir, "panelsim"), "--address", "127.0.0.2"],
                                     env=self.env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        log.close()
        self.pid = self.proc.pid

    def back(self, since_line, timeout):
        """True once every row has printed linking, then online, after line `since_line`."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            new = self.relay.lines[since_line:]
            def came_back(row):
                states = [line.split("\t")[0] for line in new if line.split("\t")[1:2] == [str(row)]]
                return "linking" in states and states[-1] == "online"
            if all(came_back(r) for r in self.rows):
                return True
            time.sleep(0.01)
        return False

    def run(self, deadline, streams):
        """The restarts, until the traffic's deadline (on the caller's thread)."""
        if not self.args.panel_restart_s:
            return
        while time.monotonic() + self.args.panel_restart_s < deadline:
            time.sleep(self.args.panel_restart_s)
            lines = len(self.relay.lines)
            start = time.monotonic()
            self.restart()
            if self.back(lines, 30):
                self.times.append(time.monotonic() - start)
                what = "relays online again in %.2f s" % self.times[-1]
            else:
                self.not_back += 1
                what = "a relay did not come back"
            lost = sum(s.sent - s.received - s.in_flight() for s in streams)
            print("panel restart %d: %s; %d bytes lost so far" % (len(self.times) + self.not_back, what, lost),
                  flush=True)

    def report(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        if not self.args.panel_restart_s:
            return True
        if self.times:
            self.times.sort()
            print("\n%d panel restarts: relays online again after %.2f s median, %.2f s worst; %d did not come back"
                  % (len(self.times) + self.not_back, self.times[len(self.times) // 2], self.times[-1], self.not_back))
        return self.not_back == 0 and bool(self.times)


def soak(args, bin_dir, root, env, relay, usb):
    rows = (0, 1) if usb is None else (0, 1, 2)
    if not all(relay.wait_for("online\t%d\t" % r, 60) for r in rows):
        print("relay soak: the relays did not come online:\n%s\n%s"
              % ("\n".join(relay.lines), "\n".join(relay.errors)))
        return 1
    ports = ports_to_open(relay)
    if usb:
        ports[2] = os.path.join(root, "dev", "COM5")
    with open(os.path.join(root, "run", "vcpbus.pid")) as f:
        bus = int(f.read().split()[0])
    panel = [c for c in procstat.children(relay.proc.pid) if procstat.command_name(c) == "panelsim"]
    if procstat.command_name(relay.proc.pid) != "linkrelay" or not panel or sorted(ports) != list(rows):
        print("relay soak: cannot find the processes or ports: %s %s" % (panel, ports))
        return 1
    series = [procstat.Series("linkrelay", relay.proc.pid), procstat.Series("vcpbus", bus)]
    if not args.panel_restart_s:  # a restarted panel is a new process each time
        series.append(procstat.Series("panelsim", panel[0]))
    restarts = PanelRestarts(args, bin_dir, root, env, relay, panel[0], [r for r in rows if r != 2])
    if usb:
        series.append(procstat.Series("panel-usb", usb.proc.pid))
    cpu0 = {s.name: procstat.cpu_seconds(s.pid) for s in series}
    streams = [Stream(row, ports[row], args) for row in rows]
    start = time.monotonic()
    deadline = start + args.seconds
    with procstat.Sampler(series, args.sample_s, unit=60):
        threads = [threading.Thread(target=s.write, args=(deadline,)) for s in streams]
        threads += [threading.Thread(target=s.read) for s in streams]
        for t in threads:
            t.start()
        restarts.run(deadline, streams)
        for t in threads:
            t.join()
    took = time.monotonic() - start
    cpu = {s.name: procstat.cpu_seconds(s.pid) - cpu0[s.name] for s in series}
    offline_during = [x for x in relay.lines if x.startswith("offline")]
    if restarts.times:
        lost = sum(s.sent - s.received for s in streams)
        print("with panel restarts: %d bytes lost in all, %.0f per restart" % (lost, lost / len(restarts.times)))
    for s in streams:
        s.port.close()

    relay.proc.send_signal(signal.SIGTERM)
    try:
        code = relay.proc.wait(15)
    except subprocess.TimeoutExpired:
        code = "none within 15 s"

    ok = restarts.report()
    print("\nrow  link      port      sent bytes  back bytes  blocks sent/back  lost blocks  order errors  changed"
          "  stalls  MiB/s")
    for s in streams:
        lost = s.sent - s.received
        print("%-4d %-9s %-8s %11d %11d %8d/%-8d %11d %13d %8d %7d %6.3f" % (
            s.row, "USB" if s.row == 2 else "Ethernet", os.path.basename(s.path), s.sent, s.received, s.blocks_sent,
            s.blocks_back, s.lost_blocks, s.order_errors, s.corrupt, s.stalls, s.received / took / 1048576))
        if s.error or (not restarts.times and (lost or s.lost_blocks or s.order_errors or s.corrupt or
                                               s.blocks_back != s.blocks_sent)):
            ok = False
            print("  row %d: %d bytes never came back in %d stalls of over %g s%s"
                  % (s.row, lost, s.stalls, args.stall_s, "; " + s.error if s.error else ""))
    print("\n%.1f s of traffic; memory sampled every %.0f s; CPU over the soak: %s" % (
        took, args.sample_s, ", ".join("%s %.1f s (%.1f%%)" % (n, c, 100 * c / took) for n, c in cpu.items())))
    for line in procstat.table(series, "min"):
        print(line)
    grew = [s.name for s in series if s.figures() and procstat.growing(s.figures())]
    if offline_during:
        ok = False
        print("relays went offline during the soak: %s" % offline_during)
    if code != 0:
        ok = False
        print("linkrelay ended with %s after SIGTERM: %s" % (code, "\n".join(relay.errors[-5:])))
    if grew and took >= 120:
        ok = False
        print("memory or descriptors grew: %s" % ", ".join(grew))
    if not ok:
        print("linkrelay's last words:\n  %s" % "\n  ".join((relay.lines + relay.errors)[-12:]))
    print("load at the end: %s" % procstat.load_average())
    print("relay soak: %s" % ("PASS" if ok else "FAIL"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
