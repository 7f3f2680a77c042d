#!/usr/bin/env bash
# Builds the transport and client library tests (tests/net, tests/client) with ThreadSanitizer
# and runs them; a test fails at the first data race it reports.
# Usage: scripts/tsan.sh [build-dir] [extra cmake options...]   (default build-tsan)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
build=${1:-$root/build-tsan}
shift || true
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPW_TSAN=ON \
  -DPW_BUILD_BENCH=OFF "$@" >/dev/null
# Only the targets of those two folders and what they link; tidelink for the installed-library test.
cmake --build "$build" -j"$(nproc)" --target tests/net/all tests/client/all tidelink
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
failed=0
for dir in tests/net tests/client; do
  ctest --test-dir "$build/$dir" --output-on-failure -j2 --timeout 300 || failed=1
done
exit "$failed"
