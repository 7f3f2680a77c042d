#!/usr/bin/env bash
# Runs a 64-bit Windows program under wine64: the emulator of the Windows x64 build's tests.
# Usage: scripts/wine-run.sh [--dll-dir FOLDER]... program.exe [arguments...]
# DLLs are also looked for in each --dll-dir folder (the MinGW C++ runtime). The wine prefix is
# WINEPREFIX when set (scripts/build-windows.sh makes one per test run); otherwise the program
# gets a prefix of its own in a temporary folder, removed afterwards with its wineserver. With a
# prefix that is ready, the script becomes wine64 itself (exec): signals reach the program.
set -euo pipefail
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
if [ ! -x "$wine" ]; then
  echo "wine-run: $wine not found: install the Debian package wine64" >&2
  exit 127
fi

dll_path=""
while [ $# -gt 0 ] && [ "$1" = "--dll-dir" ]; do
  # Wine's drive Z: is the host's /.
  dll_path="${dll_path:+$dll_path;}Z:${2//\//\\}"
  shift 2
done
if [ $# -eq 0 ]; then
  echo "usage: $0 [--dll-dir FOLDER]... program.exe [arguments...]" >&2
  exit 2
fi
export WINEPATH="${dll_path}${WINEPATH:+;$WINEPATH}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no offer to install Mono or Gecko into a new prefix

if [ -n "${WINEPREFIX:-}" ] && [ -f "$WINEPREFIX/system.reg" ]; then
  # The program takes this process's place, so whoever started it can signal and wait for it.
  exec "$wine" "$@"
fi
if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/pw-wine.XXXXXX")
  export WINEPREFIX
  trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
fi
"$wine" wineboot -i >/dev/null 2>&1

status=0
"$wine" "$@" || status=$?
exit "$status"
