#!/usr/bin/env python3
"""Runs scripts/include_graph.py (path given as the only argument) on small source trees."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None

# A tree without cycles between folders: relative and root-based includes, a system header,
# a header that is not in the tree, and tests/ and bench/ that only show with --with-tests.
ACYCLIC = {
    "platform/clock.h": "#include <cstdint>\n",
    "platform/clock.cpp": '#include "clock.h"\n',
    "net/link.h": '#include "platform/clock.h"\n#include "enet/enet.h"\n',
    "protocol/records.h": '  #  include "net/link.h"\n',
    "server/config/settings.h": '#include "platform/clock.h"\n',
    "server/core/game.cpp": '#include "server/config/settings.h"\n#include "protocol/records.h"\n',
    "server/session/login.cpp": '#include "server/core/../config/settings.h"\n',
    "client/tidelink.h": "",
    "tools/main.cpp": '#include "client/tidelink.h"\n// #include "net/link.h" is only a comment\n',
    "gamedef/art/artwork.cpp": '#include "gamedef/art/artwork.h"\n',
    "gamedef/art/artwork.h": "",
    "tests/net/link_test.cpp": '#include "net/link.h"\n#include "tests/support/ports.h"\n',
    "tests/support/ports.h": "",
    "bench/load.cpp": '#include "server/core/game.cpp"\n',
    "docs/notes.cpp": '#include "tools/main.cpp"\n',
}


def run(root, *options):
    return subprocess.run([sys.executable, SCRIPT, "--root", root, *options],
                          capture_output=True, text=True, timeout=60)


class IncludeGraph(unittest.TestCase):
    def tree(self, files):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        for path, text in files.items():
            full = os.path.join(folder.name, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as out:
                out.write(text)
        return folder.name

    def test_folder_graph_one_line_per_folder(self):
        root = self.tree(ACYCLIC)
        cases = [
            ((), ["client ->", "gamedef ->", "net -> platform", "platform ->", "protocol -> net",
                  "server/config -> platform", "server/core -> protocol server/config",
                  "server/session -> server/config", "tools -> client"]),
            (("--with-tests",), ["bench -> server/core", "client ->", "gamedef ->", "net -> platform",
                                 "platform ->", "protocol -> net", "server/config -> platform",
                                 "server/core -> protocol server/config", "server/session -> server/config",
                                 "tests/net -> net tests/support", "tests/support ->", "tools -> client"]),
        ]
        for options, lines in cases:
            with self.subTest(options=options):
                result = run(root, *options)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.splitlines(), lines)

    def test_check_names_the_cycle_between_folders(self):
        cases = [
            ("no cycle", {}, 0, []),
            ("two server folders",
             {"server/config/settings.h": '#include "server/core/game.h"\n', "server/core/game.h": ""},
             1, ["include cycle between folders: server/config -> server/core -> server/config",
                 "  server/config -> server/core: server/config/settings.h:1",
                 "  server/core -> server/config: server/core/game.cpp:1"]),
            ("three folders",
             {"platform/clock.cpp": '#include "tools/main.cpp"\n'},
             1, ["include cycle between folders: client -> platform -> tools -> client"]),
        ]
        for name, change, status, lines in cases:
            with self.subTest(name):
                files = dict(ACYCLIC)
                files["client/tidelink.h"] = '#include "platform/clock.h"\n'
                files.update(change)
                result = run(self.tree(files), "--check")
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                self.assertEqual(result.stderr.splitlines()[:len(lines)], lines)
                self.assertEqual(result.stderr == "", status == 0)

    def test_files_lists_groups_of_units_that_reach_one_another(self):
        files = dict(ACYCLIC)
        files.update({
            "net/a.h": '#include "b.h"\n',
            "net/b.h": '#include "net/c.h"\n#include "platform/clock.h"\n',
            "net/c.h": '#include "a.h"\n',
            # Sources reaching each other's headers: a cycle of units that no header shows.
            "server/session/players.h": "",
            "server/session/players.cpp": '#include "players.h"\n#include "server/session/phase.h"\n',
            "server/session/phase.h": "",
            "server/session/phase.cpp": '#include "phase.h"\n#include "server/session/players.h"\n',
            # A header and its own source are one unit.
            "platform/clock.h": '#include "clock.cpp"\n',
        })
        result = run(self.tree(files), "--files")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines(), [
            "cycle of 3 units:",
            "  net/a -> net/b",
            "  net/b -> net/c",
            "  net/c -> net/a",
            "cycle of 2 units:",
            "  server/session/phase -> server/session/players",
            "  server/session/players -> server/session/phase",
        ])
        # A cycle between folders is not one between files.
        self.assertEqual(run(self.tree(ACYCLIC), "--files").stdout, "")


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main()
