#!/usr/bin/env python3
"""Tells whether a ctest run under wine failed only because wine did not start some programs.

Now and then wine ends a program at once without running it: the test fails within moments having
printed nothing, not even the test runner's first line. Reads ctest's JUnit file, prints the names
of the failed tests that look like that, and exits 0 when every failed test does (the caller runs
them once more), 1 when any other test failed or nothing failed.
"""
import sys
import xml.etree.ElementTree as ET

# Seconds within which a program that printed nothing counts as never started.
UNSTARTED_WITHIN_S = 2.0


def main():
    if len(sys.argv) != 2:
        print("usage: wine_unstarted.py ctest-junit.xml", file=sys.stderr)
        return 2
    failed, unstarted = [], []
    for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
        if case.get("status") != "fail":
            continue
        failed.append(case.get("name"))
        output = case.findtext("system-out") or ""
        if not output.strip() and float(case.get("time", "0")) < UNSTARTED_WITHIN_S:
            unstarted.append(case.get("name"))
    for name in unstarted:
        print(name)
    return 0 if failed and len(unstarted) == len(failed) else 1


if __name__ == "__main__":
    sys.exit(main())
