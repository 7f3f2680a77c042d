#!/bin/sh
# Installs the build into a temporary prefix and moves it to a new place under another name, as a
# game copies the SDK into its own tree; builds programs against the moved install only, with
# pkg-config (linked by name) and with CMake (find_package), both with a net/export.h of the
# game's own first on the include path; runs them, and checks the exported symbols.
# Arguments: build directory, consumer source, extra compiler flags.
set -eu
export LC_ALL=C  # one collation for sort and comm
build=$1
source=$2
extra=${3:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

cmake --install "$build" --prefix "$tmp/installed" --component tidelink >/dev/null
mkdir -p "$tmp/game/third_party"
cp -R "$tmp/installed" "$tmp/game/third_party/harbour-sdk"
rm -rf "$tmp/installed"
sdk=$tmp/game/third_party/harbour-sdk

# The installed headers include one another under their own prefix only.
if grep -rn '#include "' "$sdk/include" | grep -v '#include "tidelink/'; then
    echo "installed headers include files outside tidelink/"
    exit 1
fi
# The game's own header of the same name as one of the library's.
mkdir -p "$tmp/game/include/net"
echo '#error "a header of the game stands in for one of the library"' > "$tmp/game/include/net/export.h"
cp "$source" "$tmp/game/consumer.cpp"

pc=$(find "$sdk" -name tidelink.pc | head -n 1)
[ -n "$pc" ] || { echo "tidelink.pc not installed"; exit 1; }
export PKG_CONFIG_PATH="$(dirname "$pc")"
libdir=$(pkg-config --variable=libdir tidelink)
# shellcheck disable=SC2046,SC2086
g++ $extra -I"$tmp/game/include" $(pkg-config --cflags tidelink) -Wall -Wextra -Werror "$tmp/game/consumer.cpp" \
    -o "$tmp/consumer" $(pkg-config --libs tidelink)
# Stopped here if it hangs, before CTest gives up on the script and leaves it running.
LD_LIBRARY_PATH="$libdir" timeout 90 "$tmp/consumer"

cat > "$tmp/game/CMakeLists.txt" <<'EOF_CMAKE'
cmake_minimum_required(VERSION 3.25)
project(game LANGUAGES CXX)
find_package(tidelink CONFIG REQUIRED)
add_executable(game consumer.cpp)
target_include_directories(game BEFORE PRIVATE include)
target_compile_options(game PRIVATE -Wall -Wextra -Werror)
target_link_libraries(game PRIVATE tidelink::tidelink)
EOF_CMAKE
cmake -S "$tmp/game" -B "$tmp/game-build" -DCMAKE_PREFIX_PATH="$sdk" -DCMAKE_CXX_FLAGS="$extra" \
    -DCMAKE_EXE_LINKER_FLAGS="$extra" >/dev/null
cmake --build "$tmp/game-build" >/dev/null
# The library found through the run path that CMake took from the package's location.
timeout 90 "$tmp/game-build/game"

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
