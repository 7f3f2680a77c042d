# Cross build for 64-bit Windows with MinGW-w64:
#   cmake -S . -B build-win-x64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-x64.cmake
set(PW_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
