# Shared part of the MinGW-w64 toolchain files; the including file sets PW_MINGW_TRIPLET and
# CMAKE_SYSTEM_PROCESSOR first. Debian's "-posix" compilers are used: their C++ runtime has
# std::thread and std::mutex (the "-win32" ones have neither).
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${PW_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PW_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PW_MINGW_TRIPLET}-windres)

# Headers and libraries come from the MinGW-w64 sysroot only, never from the host's /usr; programs
# (code generators, test tools) are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${PW_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
