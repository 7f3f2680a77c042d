#!/usr/bin/env bash
# The Windows builds beside the Linux one, on loopback: tidelink.dll of x64 and x86 exports what
# libtidelink.so exports, and the x64 programs under wine64 host and join Linux ones (whole
# battles both ways, and a game-like program loading tidelink.dll against the Linux server).
# Usage: scripts/windows-interop.sh [linux-build] [windows-x64-build] [windows-x86-build]
# The builds default to build/, build-win-x64/ and build-win-x86/, made by scripts/test.sh and
# scripts/build-windows.sh; the Linux build is configured to know the Windows ones.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux=${1:-$root/build}
win64=${2:-$root/build-win-x64}
win86=${3:-$root/build-win-x86}
for dll in "$win64/client/tidelink.dll" "$win86/client/tidelink.dll"; do
  if [ ! -f "$dll" ]; then
    echo "windows-interop: $dll is missing: run scripts/build-windows.sh first" >&2
    exit 2
  fi
done
# CTest runs the tests in folders of its own: the builds are named by absolute paths.
linux=$(mkdir -p "$linux" && cd "$linux" && pwd)
win64=$(cd "$win64" && pwd)
win86=$(cd "$win86" && pwd)
cmake -S "$root" -B "$linux" -DPW_WINDOWS_X64_BUILD="$win64" \
  -DPW_TIDELINK_DLLS="$win64/client/tidelink.dll;$win86/client/tidelink.dll" >/dev/null
cmake --build "$linux" -j"$(nproc)"
cd "$linux"
ctest -L interop --output-on-failure --timeout 900
