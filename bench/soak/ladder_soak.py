"""Ladder soak: one panel runtime (panelhost hosting ladder_mp.so) and one controller stand-in
(plcsim on loopback) for the whole run. The controller's tree is dumped to the CF card's DUMP1,
then each round loads DUMP1 back into the controller and dumps it again, all touched on the
panel's screen as a user would. Every round's dump must equal the first (`ladderfile diff`);
the resident memory and open descriptors of panelhost and plcsim are taken at each round's end.

    ladder_soak.py [--rounds N] [--bin DIR] ...      (--help lists the options)

Exit 0 when every round completed with a tree identical to the first and (10 rounds or
more) neither process grew."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import procstat

SOURCE = procstat.SOURCE
SCRIPTS = os.path.join(SOURCE, "LadderTrans/Drivers/ZOR_ZEVO/tests/scripts")
MENU = "touch 292 46\nuntil \"Dump[CPU->]\" 3000\n"
CLOSE_FINISHED = "touch 245 151\nexpect-not \"was completed.\"\n"
# After each dump the runtime stands still while the soak takes its sample (the shot's
# file closed, no transfer under way).
SETTLE_S = 0.4
SETTLE = "wait %d\n" % (SETTLE_S * 1000)


def script_text(name):
    with open(os.path.join(SCRIPTS, name)) as f:
        return f.read()


def soak_script(rounds):
    """The module's own dump and load scripts, chained: a dump, then `rounds` times a load and
    a dump; after each a shot that tells the soak where the run is."""
    dump = script_text("dump.phs").replace("shot dumped.png", "")
    load = re.sub(r"^shot .*$", "", script_text("load.phs"), flags=re.M)
    out = [dump, "expect \"\"Dump\" was completed.\"\n", CLOSE_FINISHED, "shot dump-000.png\n", SETTLE, MENU]
    for r in range(1, rounds + 1):
        out += [load, MENU, "shot load-%03d.png\n" % r]
        out += [dump, "expect \"\"Dump\" was completed.\"\n", CLOSE_FINISHED, "shot dump-%03d.png\n" % r, SETTLE, MENU]
    return "\n".join(out)


def parse_args():
    p = procstat.parser("Dumps and loads a controller stand-in in a loop through the panel "
                                            "runtime, checking the trees and the memory.")
    p.add_argument("--rounds", type=int, default=2, help="loads and dumps after the first dump (default 2, a smoke run)")
    p.add_argument("--scale", type=int, default=1, help="size of the controller image (plcsim --scale, 1)")
    p.add_argument("--samples", action="store_true", help="print every round's memory sample")
    p.add_argument("--keep", action="store_true", help="leave the work folder (trees, shots, logs) in place")
    return p.parse_args()


class Run:
    def __init__(self, args, work):
        self.args, self.work = args, work
        self.bin = os.path.abspath(args.bin)
        self.cf, self.shots, self.trees = (os.path.join(work, d) for d in ("cf", "shots", "trees"))
        for d in (os.path.join(self.cf, "DUMP1"), os.path.join(work, "usb"), self.shots, self.trees):
            os.makedirs(d)
        self.plc = self.host = None

    def start_controller(self):
        image = os.path.join(self.work, "image")
        subprocess.run([os.path.join(self.bin, "plcsim"), "--make-image", image, "--scale", str(self.args.scale)],
                       check=True, stdout=subprocess.DEVNULL)
        # A load leaves the inputs and outputs at 0: an image without them dumps the same each round.
        for reg in ("$IREG", "$OREG"):
            path = os.path.join(image, "PRG/RXDATA", reg)
            if os.path.exists(path):
                os.remove(path)
        self.plc = subprocess.Popen([os.path.join(self.bin, "plcsim"), "--image", image, "--listen", "127.0.0.1:0"],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        line = self.plc.stdout.readline()
        if "listening on" not in line:
            raise RuntimeError("plcsim did not come up: " + line)
        # Keep reading its output so it never blocks on a full pipe; its last line counts the requests.
        self.plc_lines = []
        self.plc_reader = threading.Thread(target=lambda: self.plc_lines.extend(self.plc.stdout), daemon=True)
        self.plc_reader.start()
        return line.rsplit(" ", 1)[1].strip()

    def start_host(self, endpoint):
        script = os.path.join(self.work, "soak.phs")
        with open(script, "w") as f:
            f.write(soak_script(self.args.rounds))
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        self.log = open(os.path.join(self.work, "panelhost.txt"), "w")
        self.host = subprocess.Popen([os.path.join(self.bin, "panelhost"), "--module",
                                      os.path.join(self.bin, "ladder_mp.so"), "--cf", self.cf, "--usb",
                                      os.path.join(self.work, "usb"), "--plc", endpoint, "--settings",
                                      os.path.join(SCRIPTS, "drivers.ini"), "--script", script, "--shots",
                                      self.shots], env=env, stdout=self.log, stderr=subprocess.STDOUT)

    def stop(self):
        for p in (self.host, self.plc):
            if p and p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def main():
    args = parse_args()
    work = tempfile.mkdtemp(prefix="vexa-ladder-soak-")
    print("ladder soak: %d rounds of load and dump, image scale %d; %d CPUs, load %s"
          % (args.rounds, args.scale, os.cpu_count(), procstat.load_average()), flush=True)
    run = Run(args, work)
    try:
        return soak(args, run)
    finally:
        run.stop()
        if args.keep:
            print("work folder kept: %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)


def ladderfile(run, *args):
    """Exit code and words of `ladderfile ARGS`."""
    r = subprocess.run([os.path.join(run.bin, "ladderfile"), *args], capture_output=True, text=True)
    return r.returncode, (r.stdout + r.stderr).strip()


def soak(args, run):
    endpoint = run.start_controller()
    run.start_host(endpoint)
    series = [procstat.Series("panelhost", run.host.pid), procstat.Series("plcsim", run.plc.pid)]
    first = os.path.join(run.trees, "000")
    different, times, ok = [], [], True
    started = last = time.monotonic()
    r = 0
    while r <= args.rounds:
        shot = os.path.join(run.shots, "dump-%03d.png" % r)
        if not os.path.exists(shot):
            if run.host.poll() is not None:
                print("round %d: panelhost ended (%s) before its dump completed; its output:" % (r, run.host.returncode))
                with open(os.path.join(run.work, "panelhost.txt")) as f:
                    print("".join(f.readlines()[-20:]))
                return 1
            time.sleep(0.05)
            continue
        now = time.monotonic()
        time.sleep(0.1)
        for s in series:
            s.take(r)
        # The next round's load reads DUMP1 and leaves it as it is; only the dump after it empties it.
        tree = os.path.join(run.trees, "%03d" % r)
        shutil.copytree(os.path.join(run.cf, "DUMP1"), tree)
        if os.path.exists(os.path.join(run.shots, "load-%03d.png" % (r + 1))):
            print("round %d: the next dump may have started before the tree was copied" % r)
            return 1
        if r > 0:
            times.append(now - last)
            code, text = ladderfile(run, "diff", "--brief", first, tree)
            if code != 0:
                different.append(r)
                print("round %d: the dump differs from the first:\n%s" % (r, text))
            else:
                shutil.rmtree(tree)
        else:
            code, text = ladderfile(run, "verify", first)
            if code != 0:
                print("the first dump cannot be read: %s" % text)
                return 1
        last = now
        if r % 10 == 0 or r == args.rounds:
            print("round %d done at %.0f s" % (r, now - started), flush=True)
        r += 1
    try:
        code = run.host.wait(60)
    except subprocess.TimeoutExpired:
        code = "none within 60 s"
    if code != 0:
        ok = False
        print("panelhost ended with %s" % code)

    run.stop()
    run.plc_reader.join(5)
    answered = [x.strip() for x in run.plc_lines if "requests answered" in x]
    files = sum(len(f) for _, _, f in os.walk(first))
    print("\n%d rounds of load + dump after the first dump (%d files in the tree): %d identical to the first, "
          "%d different%s" % (args.rounds, files, args.rounds - len(different), len(different),
                              " (rounds %s)" % different if different else ""))
    if times:
        print("time per round: mean %.2f s, min %.2f s, max %.2f s (%.1f s of each a pause for the sample); "
              "whole run %.0f s" % (sum(times) / len(times), min(times), max(times), SETTLE_S,
                                   time.monotonic() - started))
    if answered:
        print(answered[-1])
    print("memory at the end of each dump (x = round):")
    for line in procstat.table(series, "round"):
        print(line)
    if args.samples:
        for s in series:
            print("%s RSS KiB/fds per round: %s" % (s.name, " ".join("%d/%d" % (x[1], x[2]) for x in s.samples)))
    grew = [s.name for s in series if s.figures() and procstat.growing(s.figures())]
    if different:
        ok = False
    if grew and args.rounds >= 10:
        ok = False
        print("memory or descriptors grew: %s" % ", ".join(grew))
    print("load at the end: %s" % procstat.load_average())
    print("ladder soak: %s" % ("PASS" if ok else "FAIL"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
