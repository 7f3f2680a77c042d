#!/usr/bin/env python3
"""Runs scripts/wine_unstarted.py (path given as the only argument) on small ctest JUnit files."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None


def case(name, status, seconds, output):
    failure = '<failure message=""/>' if status == "fail" else ""
    return (f'<testcase name="{name}" classname="{name}" time="{seconds}" status="{status}">'
            f"{failure}<system-out>{output}</system-out></testcase>")


def junit(*cases):
    return '<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="x">' + "".join(cases) + "</testsuite>\n"


UNSTARTED = case("Players.Clamp", "fail", 0.03, "")
UNSTARTED_PARAM = case("Net/Burst.Mixed/Secured  # GetParam() = (1)", "fail", 0.05, "\n")
LOUD = case("Pool.Steps", "fail", 0.04, "Running main() from gtest_main.cc\n")
SLOW_SILENT = case("Lobby.Hangs", "fail", 300.0, "")
PASSED = case("Ok.Fine", "run", 0.2, "Running main()\n")


class WineUnstarted(unittest.TestCase):
    def run_on(self, text):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "junit.xml")
            with open(path, "w") as f:
                f.write(text)
            result = subprocess.run([sys.executable, SCRIPT, path], capture_output=True, text=True, timeout=60)
        return result.returncode, result.stdout.splitlines()

    def test_reruns_only_when_every_failure_never_started(self):
        rows = [
            # (cases, exit status, names printed)
            ((UNSTARTED, PASSED, UNSTARTED_PARAM), 0,
             ["Players.Clamp", "Net/Burst.Mixed/Secured  # GetParam() = (1)"]),
            ((UNSTARTED, LOUD, PASSED), 1, ["Players.Clamp"]),  # a real failure beside it
            ((SLOW_SILENT,), 1, []),  # silent but not at once: a hang, not a program that never ran
            ((LOUD,), 1, []),
            ((PASSED,), 1, []),  # nothing failed: nothing to run again
        ]
        for cases, status, names in rows:
            with self.subTest(cases=cases):
                self.assertEqual(self.run_on(junit(*cases)), (status, names))


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main()
