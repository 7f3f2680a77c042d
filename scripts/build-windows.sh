#!/usr/bin/env bash
# Cross-builds everything for Windows with MinGW-w64, checks the programs' image format, makes the
# package, and, for x64, runs the tests under wine64.
# Usage: scripts/build-windows.sh x64|x86 [build-dir] [extra cmake options...]
# The build folder defaults to build-win-x64 / build-win-x86. ENet and libsodium are built once per
# architecture into ~/.cache/portwarden-deps (cmake/WindowsDeps.cmake).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:-}
case "$arch" in
  x64|x86) ;;
  *) echo "usage: $0 x64|x86 [build-dir] [extra cmake options...]" >&2; exit 2 ;;
esac
shift
build=${1:-$root/build-win-$arch}
shift || true
bash "$root/scripts/setup.sh"

# ENet's and libsodium's sources: ../shared/third_party beside this tree, or beside the tree that
# this one was cloned from (unless -DPW_THIRD_PARTY_DIR is given).
third_party=()
origin=$(git -C "$root" config --get remote.origin.url 2>/dev/null || true)
for base in "$root" "$origin"; do
  if [ -n "$base" ] && [ -d "$base/../shared/third_party" ]; then
    third_party=(-DPW_THIRD_PARTY_DIR="$(cd "$base/../shared/third_party" && pwd)")
    break
  fi
done

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-$arch.cmake" \
  "${launcher[@]}" "${third_party[@]}" "$@"
cmake --build "$build" -j"$(nproc)"

# The deliverables are images for the architecture built; covemark.dll, resources only, is a
# 32-bit image in both.
case "$arch" in
  x64) want=pei-x86-64 ;;
  x86) want=pei-i386 ;;
esac
for file in server/core/portwarden.exe tools/tidelink-cli.exe client/tidelink.dll gamedef/covemark.dll; do
  expected=$want
  [ "$file" = gamedef/covemark.dll ] && expected=pei-i386
  format=$(x86_64-w64-mingw32-objdump -f "$build/$file" | sed -n 's/.*file format //p')
  if [ "$format" != "$expected" ]; then
    echo "build-windows: $build/$file is '$format', not $expected" >&2
    exit 1
  fi
  echo "build-windows: $file: $format"
done

# The package, laid out as installed beside the game.
cmake --build "$build" --target package
for zip in "$build"/package/*.zip; do
  echo "build-windows: $zip holds:"
  python3 -m zipfile -l "$zip"
done

if [ "$arch" = x86 ]; then
  echo "build-windows: x86 built in $build; its tests are not run: 32-bit programs cannot run on" \
       "this machine's kernel, not even under wine"
  exit 0
fi

# One wine prefix for the whole test run, made before the tests start so that parallel tests
# share it; its wineserver is stopped and the prefix removed at the end.
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/pw-wine.XXXXXX")
export WINEPREFIX
trap 'bash "$root/scripts/wine-run.sh" --stop-prefix "$WINEPREFIX"' EXIT
bash "$root/scripts/wine-run.sh" --start-prefix "$WINEPREFIX"
cd "$build"
# Tests that cannot run under wine carry the label not_under_wine, set beside each with its reason.
echo "build-windows: not run under wine (label not_under_wine):"
ctest -N -L not_under_wine | sed -n 's/^ *Test *#[0-9]*: /  /p'
status=0
ctest --output-on-failure -j2 --timeout 300 --output-junit wine-tests.xml -LE not_under_wine || status=$?
if [ $status -ne 0 ]; then
  # Wine now and then ends a program at once without running it. When every failed test did just
  # that (printed nothing, ended within moments), those tests run once more; any other failure
  # stands as it is.
  if unstarted=$(python3 "$root/scripts/wine_unstarted.py" wine-tests.xml); then
    echo "build-windows: wine did not start these tests; running them once more:"
    sed 's/^/  /' <<<"$unstarted"
    status=0
    ctest --output-on-failure --timeout 300 --rerun-failed || status=$?
  fi
fi
exit $status
