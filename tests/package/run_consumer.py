#!/usr/bin/env python3
"""Installs a build, builds the consumers against the install, and runs them: installed_consumer
(every function of the installed headers, two managers of its own), then game_consumer against a
portwarden started in a temporary folder on a free loopback port.

  run_consumer.py --build DIR --consumer DIR --server PROGRAM
                  [--toolchain FILE] [--emulator CMD] [--server-emulator CMD] [--cxx-flags FLAGS]

--build      the build folder to install (cmake --install) into a temporary folder
--consumer   the consumer's CMake project (tests/package/consumer)
--server     the portwarden program; a Linux one from a Linux build also serves a Windows run
--toolchain  the toolchain file for a Windows consumer, built against the install's sdk folder
             copied elsewhere under another name (the install's own removed); the consumer then
             runs from the installed game folder, beside tidelink.dll and the runtime DLLs, as a
             game does
--emulator, --server-emulator
             runs the consumer or the server through this command (a CMake list, e.g.
             scripts/wine-run.sh)
--cxx-flags  compiler and linker flags of the consumers (the sanitizers the library was built with)

Exits with the consumer's status; 1 when the install, the build or the server fails first. The
server is stopped in every case.
"""

import argparse
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import time

ACCEPTING = "Server is accepting reservations"
FAILED = "Server failed to start."


def free_udp_port():
    """A port below Linux's ephemeral range that nobody has bound just now."""
    for _ in range(200):
        port = random.randrange(20000, 32000)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            try:
                s.bind(("0.0.0.0", port))
            except OSError:
                continue
        return port
    raise SystemExit("run_consumer: no free UDP port")


def run(command, **kwargs):
    print("$", " ".join(command), flush=True)
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        print(result.stdout + result.stderr)
        raise SystemExit(f"run_consumer: failed ({result.returncode}): {' '.join(command)}")
    return result.stdout


def find(root, name):
    for folder, _, files in os.walk(root):
        if name in files:
            return os.path.join(folder, name)
    raise SystemExit(f"run_consumer: {name} not installed")


class Server:
    """portwarden in a folder of its own; its output is read from a file it writes."""

    def __init__(self, program, emulator, root):
        self.folder = os.path.join(root, "LAN")
        os.makedirs(self.folder)
        shutil.copy2(program, self.folder)
        self.program = os.path.join(self.folder, os.path.basename(program))
        self.emulator = emulator
        self.env = dict(os.environ, PORTWARDEN_LOCK_DIR=os.path.join(root, "locks"))
        os.makedirs(self.env["PORTWARDEN_LOCK_DIR"], mode=0o700)
        self.process = None
        self.output = os.path.join(root, "console.txt")

    def printed(self):
        with open(self.output, encoding="utf-8", errors="replace") as f:
            return f.read()

    def start(self):
        for _ in range(5):
            self.port = free_udp_port()
            with open(os.path.join(self.folder, "serverconfig.txt"), "w") as f:
                f.write(f"ServerConfig\n{{\n    port = {self.port}\n    name = Interop Sea\n    clanserver = 1\n}}\n")
            with open(self.output, "w") as out:
                self.process = subprocess.Popen(self.emulator + [self.program], cwd=self.folder, env=self.env,
                                                stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT,
                                                start_new_session=True)
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and self.process.poll() is None:
                text = self.printed()
                if ACCEPTING in text:
                    return True
                if FAILED in text:
                    break
                time.sleep(0.05)
            self.stop()
        return False

    def stop(self):
        if not self.process or self.process.poll() is not None:
            return
        try:
            self.process.stdin.write(b"quit\n")
            self.process.stdin.flush()
            self.process.wait(timeout=15)
        except (OSError, subprocess.TimeoutExpired):
            os.killpg(self.process.pid, 9)
            self.process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--consumer", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--toolchain", default="")
    parser.add_argument("--emulator", default="")
    parser.add_argument("--server-emulator", default="")
    parser.add_argument("--cxx-flags", default="")
    args = parser.parse_args()
    emulator = [part for part in args.emulator.split(";") if part]
    server_emulator = [part for part in args.server_emulator.split(";") if part]

    root = tempfile.mkdtemp(prefix="pw-consumer-")
    server = None
    try:
        game = os.path.join(root, "game")
        run(["cmake", "--install", args.build, "--prefix", game])
        sdk = game
        if args.toolchain:
            # The game's programmers copy sdk\ into their own tree, under a name of their own.
            sdk = os.path.join(root, "game-source", "third_party", "harbour-sdk")
            shutil.copytree(os.path.join(game, "sdk"), sdk)
            shutil.rmtree(os.path.join(game, "sdk"))
        config = os.path.dirname(find(sdk, "tidelinkConfig.cmake"))
        build = os.path.join(root, "consumer-build")
        configure = ["cmake", "-S", args.consumer, "-B", build, f"-Dtidelink_DIR={config}"]
        if args.toolchain:
            configure.append(f"-DCMAKE_TOOLCHAIN_FILE={args.toolchain}")
        if args.cxx_flags:
            configure += [f"-DCMAKE_CXX_FLAGS={args.cxx_flags}", f"-DCMAKE_EXE_LINKER_FLAGS={args.cxx_flags}"]
        run(configure)
        run(["cmake", "--build", build])
        programs = {}
        for name in ("installed_consumer", "game_consumer"):
            if args.toolchain:
                programs[name] = os.path.join(game, name + ".exe")
                shutil.copy2(os.path.join(build, name + ".exe"), programs[name])
            else:
                programs[name] = os.path.join(build, name)
        env = dict(os.environ)
        if not args.toolchain:
            env["LD_LIBRARY_PATH"] = os.path.dirname(find(game, "libtidelink.so"))
        result = subprocess.run(emulator + [programs["installed_consumer"]], cwd=game, env=env, timeout=180,
                                capture_output=True, text=True)
        print(result.stdout[-2000:] + result.stderr, end="")
        if result.returncode != 0:
            return result.returncode

        server = Server(args.server, server_emulator, root)
        if not server.start():
            print(server.printed())
            print("run_consumer: the server did not start")
            return 1
        print(f"run_consumer: server listening on 127.0.0.1:{server.port}", flush=True)
        result = subprocess.run(emulator + [programs["game_consumer"], str(server.port)], cwd=game, env=env, timeout=180,
                                capture_output=True, text=True)
        print(result.stdout + result.stderr, end="")
        if result.returncode != 0:
            print("--- server output ---")
            print(server.printed())
        return result.returncode
    finally:
        if server:
            server.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
