# Cross build for 32-bit Windows with MinGW-w64:
#   cmake -S . -B build-win-x86 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-x86.cmake
set(PW_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
