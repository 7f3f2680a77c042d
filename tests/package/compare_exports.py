#!/usr/bin/env python3
"""Checks that builds of the client library export the same symbols.

  compare_exports.py LIBRARY LIBRARY [LIBRARY...]

Each LIBRARY is an ELF shared library (libtidelink.so) or a Windows DLL (tidelink.dll, x64 or
x86). Each library's exports are compared as a set with those of the one before it; the script
exits 1 naming, demangled, every symbol that one of a pair exports and the other does not.

What is read:
  ELF   the defined dynamic symbols (nm -D --defined-only)
  PE    the names of the export table (objdump -p)
Both hold Itanium-mangled names, so the sets are compared by mangled name: a constructor's
complete and base variants, which demangle alike, stay apart.

Normalisation: 32-bit Windows puts an underscore before every C-level name (the x86 import
library holds `__Z...`); the linker takes it off when it writes the export table, so x86 and x64
export tables carry the same names. Should a table still show that prefix before a mangled name,
it is removed; nothing else is touched. Member functions on x86 are __thiscall, which Itanium mangling does not
record, and no exported function is __stdcall (that would add "@<bytes>": it is reported, not
hidden). Inline functions are hidden on Linux (-fvisibility-inlines-hidden) and not exported from
the DLL (-fno-keep-inline-dllexport); the exported classes have no virtual functions, so neither
list has vtables or type information, and were one to gain them, the other would differ.
"""

import re
import shutil
import subprocess
import sys

ELF_MAGIC = b"\x7fELF"
PE_MAGIC = b"MZ"


def run(command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def elf_exports(path):
    names = set()
    for line in run(["nm", "-D", "--defined-only", path]).splitlines():
        parts = line.split()
        if len(parts) == 3:
            names.add(parts[2])
    return names


def pe_objdump():
    for tool in ("x86_64-w64-mingw32-objdump", "i686-w64-mingw32-objdump", "objdump"):
        found = shutil.which(tool)
        if found:
            return found
    raise SystemExit("compare_exports: no objdump that reads PE files (install binutils-mingw-w64)")


def pe_exports(path):
    names = set()
    in_table = False
    for line in run([pe_objdump(), "-p", path]).splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            in_table = True
            continue
        if in_table:
            match = re.match(r"\s*\[\s*\d+\]\s+(\S+)$", line)
            if not match:
                break
            name = match.group(1)
            if name.startswith("__Z"):
                name = name[1:]
            names.add(name)
    return names


def exports(path):
    with open(path, "rb") as f:
        magic = f.read(4)
    if magic.startswith(ELF_MAGIC):
        return elf_exports(path)
    if magic.startswith(PE_MAGIC):
        return pe_exports(path)
    raise SystemExit(f"compare_exports: {path} is neither an ELF nor a PE file")


def demangled(names):
    ordered = sorted(names)
    if not ordered:
        return []
    text = subprocess.run(["c++filt"], input="\n".join(ordered) + "\n", check=True, capture_output=True,
                          text=True).stdout.splitlines()
    return [f"{plain}    [{name}]" for plain, name in zip(text, ordered)]


def main(paths):
    if len(paths) < 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    lists = [(path, exports(path)) for path in paths]
    failed = False
    for path, names in lists:
        if not names:
            print(f"{path}: exports nothing")
            failed = True
    for (a, names_a), (b, names_b) in zip(lists, lists[1:]):
        only_a, only_b = names_a - names_b, names_b - names_a
        if only_a or only_b:
            failed = True
            print(f"exports differ: {a} ({len(names_a)}) and {b} ({len(names_b)})")
            for path, names in ((a, only_a), (b, only_b)):
                if names:
                    print(f"  only in {path}:")
                    for line in demangled(names):
                        print(f"    {line}")
        else:
            print(f"same {len(names_a)} exports: {a} and {b}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
