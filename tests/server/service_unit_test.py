#!/usr/bin/env python3
"""systemd-analyze verify on the service unit, instantiated for one server folder.

Usage: service_unit_test.py <systemd-analyze> <portwarden@.service> <portwarden program>

The unit's /srv/portwarden is replaced by a temporary root whose folder "a" holds the program,
since verify checks that ExecStart names an executable. Verify exits with 0 on unknown keys and
bad values too, only printing them: any output fails the test.
"""
import os
import subprocess
import sys
import tempfile


def main():
    analyze, unit, program = sys.argv[1:4]
    with tempfile.TemporaryDirectory(prefix="pw-unit-") as root:
        folder = os.path.join(root, "srv", "a")
        os.makedirs(folder)
        os.symlink(program, os.path.join(folder, "portwarden"))
        with open(unit) as f:
            text = f.read()
        if "/srv/portwarden/%i" not in text:
            print("the unit does not run /srv/portwarden/%i")
            return 1
        template = os.path.join(root, "portwarden@.service")
        with open(template, "w") as f:
            f.write(text.replace("/srv/portwarden", os.path.join(root, "srv")))
        env = dict(os.environ, SYSTEMD_LOG_LEVEL="notice", SYSTEMD_PAGER="")
        run = subprocess.run([analyze, "verify", "--man=no", os.path.join(root, "portwarden@a.service")],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env, timeout=60)
        print(run.stdout, end="")
        if run.returncode != 0 or run.stdout.strip():
            print(f"systemd-analyze verify: status {run.returncode}, output above")
            return 1
        # The same check notices a unit whose program is missing.
        os.unlink(os.path.join(folder, "portwarden"))
        missing = subprocess.run([analyze, "verify", "--man=no", os.path.join(root, "portwarden@a.service")],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env, timeout=60)
        if missing.returncode == 0:
            print("systemd-analyze verify accepted a unit whose program is missing")
            return 1
    print("verified")
    return 0


if __name__ == "__main__":
    sys.exit(main())
