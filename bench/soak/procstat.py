"""What the soaks share: their common command line, and the memory and descriptor counts
of running processes, sampled over a soak, with the figures that show whether they stay flat."""
import argparse
import os
import threading
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def parser(description):
    """The command line both soaks share: where the built programs are."""
    p = argparse.ArgumentParser(description=description)
    p.add_argument("--bin", default=os.environ.get("VEXA_BIN_DIR", os.path.join(SOURCE, "build/release/bin")),
                   help="the built programs (default build/release/bin, or $VEXA_BIN_DIR)")
    return p


def rss_kib(pid):
    """Resident set size in KiB, or None once the process is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def fd_count(pid):
    try:
        return len(os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return None


def children(pid):
    """Direct children of `pid`, all its threads included."""
    out = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                out += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return out


def command_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return None


def cpu_seconds(pid):
    """User and system time of a process so far, all its threads."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return 0.0


def slope(points):
    """Least-squares slope of (x, y) points; 0 for fewer than two."""
    if len(points) < 2:
        return 0.0
    n = len(points)
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    sxx = sum((x - mx) ** 2 for x, _ in points)
    return sum((x - mx) * (y - my) for x, y in points) / sxx if sxx else 0.0


class Series:
    """(x, rss KiB, fds) samples of one process; x is seconds or a round number."""

    def __init__(self, name, pid):
        self.name, self.pid, self.samples = name, pid, []

    def take(self, x):
        rss, fds = rss_kib(self.pid), fd_count(self.pid)
        if rss is not None and fds is not None:
            self.samples.append((x, rss, fds))

    def figures(self):
        """first/max/last RSS and fds, and the RSS slope (KiB per x) over the second half."""
        if not self.samples:
            return None
        rss = [s[1] for s in self.samples]
        fds = [s[2] for s in self.samples]
        half = self.samples[len(self.samples) // 2:]
        return {"rss": (rss[0], max(rss), rss[-1]), "fds": (fds[0], max(fds), fds[-1]),
                "slope": slope([(s[0], s[1]) for s in half]),
                "fd_slope": slope([(s[0], s[2]) for s in half]),
                "half_growth": half[-1][1] - half[0][1], "samples": len(self.samples)}


class Sampler:
    """Samples every series each `every` seconds on a thread of its own; x is the time
    since the start in `unit` seconds."""

    def __init__(self, series, every, unit=1.0):
        self.series, self.every, self.unit = series, every, unit
        self.start = time.monotonic()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while True:
            now = (time.monotonic() - self.start) / self.unit
            for s in self.series:
                s.take(now)
            if self._stop.wait(self.every):
                return

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        for s in self.series:
            s.take((time.monotonic() - self.start) / self.unit)


def growing(fig):
    """True when RSS rose by more than 1 MiB over the second half, still rising, or when
    descriptors pile up (two more at the end than at the start, still rising)."""
    rss = fig["half_growth"] > 1024 and fig["slope"] > 0
    fds = fig["fds"][2] - fig["fds"][0] >= 2 and fig["fd_slope"] > 0
    return rss or fds


def table(series, per):
    """Lines of the memory table: per process RSS and fds first/max/last and slopes."""
    lines = ["%-10s %8s %8s %8s %12s   %s" % ("process", "RSS KiB", "max", "last",
                                              "KiB/%s 2nd half" % per, "fds first/max/last, fds/%s" % per)]
    for s in series:
        fig = s.figures()
        if fig is None:
            lines.append("%-10s (no samples)" % s.name)
            continue
        r, f = fig["rss"], fig["fds"]
        flag = "  GROWING" if growing(fig) else ""
        lines.append("%-10s %8d %8d %8d %12.2f   %d/%d/%d, %+.3f%s" % (s.name, r[0], r[1], r[2], fig["slope"],
                                                                      f[0], f[1], f[2], fig["fd_slope"], flag))
    return lines


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])
