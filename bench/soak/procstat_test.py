"""The soaks' memory verdict can come out either way: a process that keeps allocating, or
keeps opening files, is found growing; one that holds still is not."""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import procstat  # noqa: E402

CHILDREN = {
    "flat": "import time; b = b'x' * (8 << 20); time.sleep(30)",
    "memory": "import time\nkept = []\nwhile True:\n    kept.append(b'x' * (256 << 10)); time.sleep(0.02)",
    "descriptors": "import time\nkept = []\nwhile True:\n    kept.append(open('/dev/null')); time.sleep(0.1)",
}


class Growth(unittest.TestCase):
    def test_growth_is_found_and_stillness_is_not(self):
        for name, code in CHILDREN.items():
            with self.subTest(name):
                child = subprocess.Popen([sys.executable, "-c", code])
                try:
                    time.sleep(0.3)  # past the interpreter's start
                    series = procstat.Series(name, child.pid)
                    with procstat.Sampler([series], 0.05):
                        time.sleep(1.2)
                    fig = series.figures()
                    self.assertGreater(fig["samples"], 8)
                    self.assertEqual(procstat.growing(fig), name != "flat", fig)
                finally:
                    child.kill()
                    child.wait()

    def test_slope_of_a_line(self):
        self.assertAlmostEqual(procstat.slope([(0, 1), (1, 3), (2, 5)]), 2.0)
        self.assertEqual(procstat.slope([(0, 7)]), 0.0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
