#!/usr/bin/env bash
# Runs a 64-bit Windows program under wine64: the emulator of the Windows x64 build's tests. Also
# the one place that makes and removes wine prefixes.
# Usage: scripts/wine-run.sh [--dll-dir FOLDER]... program.exe [arguments...]
#        scripts/wine-run.sh --start-prefix FOLDER   (FOLDER made a prefix, its server kept up)
#        scripts/wine-run.sh --stop-prefix FOLDER    (its server ended, FOLDER removed)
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
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no offer to install Mono or Gecko into a new prefix

# The wine server stays up until stop_prefix (-p, started before anything else, holding none of
# the caller's output pipes): left alone, it exits a moment after its last program, and a program
# starting just then fails at once.
start_prefix() {
  mkdir -p "$1"
  WINEPREFIX=$(cd "$1" && pwd)
  export WINEPREFIX
  "$wineserver" -p </dev/null >/dev/null 2>&1
  "$wine" wineboot -i </dev/null >/dev/null 2>&1
}
stop_prefix() {
  WINEPREFIX=$1 "$wineserver" -k 2>/dev/null || true
  rm -rf "$1"
}

case "${1:-}" in
  --start-prefix|--stop-prefix)
    if [ -z "${2:-}" ]; then
      echo "usage: $0 $1 FOLDER" >&2
      exit 2
    fi
    if [ "$1" = --start-prefix ]; then start_prefix "$2"; else stop_prefix "$2"; fi
    exit 0 ;;
esac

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

if [ -n "${WINEPREFIX:-}" ] && [ -f "$WINEPREFIX/system.reg" ]; then
  # The program takes this process's place, so whoever started it can signal and wait for it.
  exec "$wine" "$@"
fi
if [ -z "${WINEPREFIX:-}" ]; then
  prefix=$(mktemp -d "${TMPDIR:-/tmp}/pw-wine.XXXXXX")
  trap 'stop_prefix "$prefix"' EXIT
  start_prefix "$prefix"
else
  "$wine" wineboot -i >/dev/null 2>&1
fi

status=0
"$wine" "$@" || status=$?
exit "$status"
