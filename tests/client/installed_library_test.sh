#!/bin/sh
# Installs the build into a temporary prefix, builds a program against the installed header
# and library only (pkg-config, linked by name), runs it, and checks the exported symbols.
# Arguments: build directory, consumer source, extra compiler flags.
set -eu
export LC_ALL=C  # one collation for sort and comm
build=$1
source=$2
extra=${3:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

cmake --install "$build" --prefix "$tmp/prefix" --component tidelink >/dev/null
pc=$(find "$tmp/prefix" -name tidelink.pc | head -n 1)
[ -n "$pc" ] || { echo "tidelink.pc not installed"; exit 1; }
export PKG_CONFIG_PATH="$(dirname "$pc")"
libdir=$(pkg-config --variable=libdir tidelink)

# shellcheck disable=SC2046,SC2086
g++ $extra $(pkg-config --cflags tidelink) -Wall -Wextra -Werror "$source" -o "$tmp/consumer" $(pkg-config --libs tidelink)
# Stopped here if it hangs, before CTest gives up on the script and leaves it running.
LD_LIBRARY_PATH="$libdir" timeout 90 "$tmp/consumer"

# Every defined dynamic symbol is ours (records, addresses, vector, manager) or the runtime's.
nm -D --defined-only "$libdir/libtidelink.so" | awk '{print $3}' | c++filt | sort -u > "$tmp/symbols"
grep -q '^RAROREzovedodidAdizora::update(float)$' "$tmp/symbols" || { echo "manager not exported"; exit 1; }
grep -q '^KSTMP::ShipInfo::ShipInfo()$' "$tmp/symbols" || { echo "records not exported"; exit 1; }
grep -q '^KSTMP::FakeAddress::operator<(KSTMP::FakeAddress const&) const$' "$tmp/symbols" || { echo "address not exported"; exit 1; }
grep -q '^SystemAddress::ToString(bool) const$' "$tmp/symbols" || { echo "SystemAddress not exported"; exit 1; }
if grep -v -E '^(KSTMP::|RAROREzovedodidAdizora::|SystemAddress::)' "$tmp/symbols" | grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' > "$tmp/foreign"; then
    echo "symbols exported beyond the interface:"
    cat "$tmp/foreign"
    exit 1
fi

# The consumer calls every exported function, so each of them has been linked and run above.
# Functions defined in the library itself count (strong text symbols); weak ones are inline
# functions and template instances of the headers, which a game compiles on its own and which
# an unoptimised build of the library also emits out of line.
nm -D --defined-only "$libdir/libtidelink.so" | awk '$2 == "T" {print $3}' | c++filt | sort -u > "$tmp/functions"
nm -D --undefined-only "$tmp/consumer" | awk '{print $2}' | c++filt | sort -u > "$tmp/used"
comm -23 "$tmp/functions" "$tmp/used" > "$tmp/unused"
if [ -s "$tmp/unused" ]; then
    echo "exported but never called by the consumer:"
    cat "$tmp/unused"
    exit 1
fi
echo "exported: $(wc -l < "$tmp/symbols") symbols, all of the interface; $(wc -l < "$tmp/functions") functions, all called"
