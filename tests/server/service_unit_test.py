#!/usr/bin/env python3
"""systemd-analyze on the service unit, instantiated for one server folder.

Usage: service_unit_test.py <systemd-analyze or ""> <portwarden@.service> <portwarden program>

The unit's /srv/portwarden is replaced by a temporary root whose folder "a" holds the program,
since verify checks that ExecStart names an executable. Verify exits with 0 on unknown keys and
bad values too, only printing them: any output fails the test. The offline security review must
rate the unit below MAX_EXPOSURE. Without systemd-analyze the test is skipped (status 77).
"""
import os
import re
import subprocess
import sys
import tempfile

MAX_EXPOSURE = 2.0  # the unit rates 1.1; without its sandboxing it rated 8.7
SKIPPED = 77


def unit_values(text):
    """Every key of the unit with its values in order of appearance."""
    values = {}
    for line in text.splitlines():
        line = line.strip()
        if line and line[0] not in "#;[" and "=" in line:
            key, value = line.split("=", 1)
            values.setdefault(key.strip(), []).append(value.strip())
    return values


def shared_lock_folder_problem(values):
    """Why the instances would not share one lock folder that only their user may use, or ""."""
    runtime = values.get("RuntimeDirectory", [])
    if len(runtime) != 1:
        return "no single RuntimeDirectory"
    if "PORTWARDEN_LOCK_DIR=/run/" + runtime[0] not in values.get("Environment", []):
        return "PORTWARDEN_LOCK_DIR is not /run/" + runtime[0]
    if values.get("RuntimeDirectoryMode") != ["0700"]:
        return "the runtime folder is not 0700"
    # Without it, stopping one instance would delete the folder that the others hold locks in.
    if values.get("RuntimeDirectoryPreserve") != ["yes"]:
        return "the runtime folder is not preserved when an instance stops"
    return ""


def main():
    analyze, unit, program = sys.argv[1:4]
    if not analyze or not os.access(analyze, os.X_OK):
        print("systemd-analyze not found: skipped")
        return SKIPPED
    with open(unit) as f:
        text = f.read()
    if "/srv/portwarden/%i" not in text:
        print("the unit does not run /srv/portwarden/%i")
        return 1
    problem = shared_lock_folder_problem(unit_values(text))
    if problem:
        print("lock folder: " + problem)
        return 1
    with tempfile.TemporaryDirectory(prefix="pw-unit-") as root:
        folder = os.path.join(root, "srv", "a")
        os.makedirs(folder)
        os.symlink(program, os.path.join(folder, "portwarden"))
        with open(os.path.join(root, "portwarden@.service"), "w") as f:
            f.write(text.replace("/srv/portwarden", os.path.join(root, "srv")))
        instance = os.path.join(root, "portwarden@a.service")
        env = dict(os.environ, SYSTEMD_LOG_LEVEL="notice", SYSTEMD_PAGER="")

        def run(*args):
            return subprocess.run([analyze, *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                  env=env, timeout=60)

        verify = run("verify", "--man=no", instance)
        print(verify.stdout, end="")
        if verify.returncode != 0 or verify.stdout.strip():
            print(f"systemd-analyze verify: status {verify.returncode}, output above")
            return 1
        security = run("security", "--offline=true", "--no-pager", instance)
        found = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", security.stdout)
        if security.returncode != 0 or not found:
            print(security.stdout, end="")
            print(f"systemd-analyze security: status {security.returncode}, no exposure level")
            return 1
        exposure = float(found.group(1))
        print(f"exposure {exposure}")
        if exposure >= MAX_EXPOSURE:
            print(security.stdout, end="")
            print(f"exposure {exposure}, not below {MAX_EXPOSURE}")
            return 1
        # The same check notices a unit whose program is missing.
        os.unlink(os.path.join(folder, "portwarden"))
        if run("verify", "--man=no", instance).returncode == 0:
            print("systemd-analyze verify accepted a unit whose program is missing")
            return 1
    print("verified")
    return 0


if __name__ == "__main__":
    sys.exit(main())
