# Dependencies of the Windows cross build (cmake/toolchains/mingw-*.cmake), under the target names
# that the Linux build gets from pkg-config and find_package, so the modules' CMakeLists stay as
# they are:
#   PkgConfig::ENET, PkgConfig::SODIUM   ENet and libsodium as static libraries, compiled from
#                                        the upstream sources and kept in PW_DEPS_CACHE
#   Boost::headers, nlohmann_json::nlohmann_json, CLI11::CLI11
#                                        Debian's header-only packages, their folders alone
#   GTest::gtest, GTest::gtest_main, GTest::gmock
#                                        built here from Debian's /usr/src/googletest
# find_package() of Boost, GTest, nlohmann_json and CLI11 finds the targets defined here.
# PW_MINGW_RUNTIME_DLLS lists the MinGW C++ runtime DLLs that programs and tidelink.dll load.

include(CMakePackageConfigHelpers)

set(PW_THIRD_PARTY_DIR "${PROJECT_SOURCE_DIR}/../shared/third_party" CACHE PATH
    "Folder holding local copies of the ENet and libsodium source archives")
if(DEFINED ENV{HOME})
  set(pw_default_deps_cache "$ENV{HOME}/.cache/portwarden-deps")
else()
  set(pw_default_deps_cache "${CMAKE_BINARY_DIR}/deps-cache")
endif()
set(PW_DEPS_CACHE "${pw_default_deps_cache}" CACHE PATH
    "Where the Windows builds of ENet and libsodium are kept from one build to the next")
cmake_path(ABSOLUTE_PATH PW_THIRD_PARTY_DIR NORMALIZE)
if(NOT PW_MINGW_TRIPLET)
  message(FATAL_ERROR "Windows builds use a toolchain file of cmake/toolchains/ (it sets PW_MINGW_TRIPLET)")
endif()

# Runs a command in a folder, its output appended to a log; stops the configuration on failure.
function(pw_deps_run log folder)
  file(APPEND ${log} "\n$ ${ARGN}\n")
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${folder}
                  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
  file(APPEND ${log} "${output}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Windows deps: '${ARGN}' failed (${result}); see ${log}")
  endif()
endfunction()

# ENet: its library sources, no configure step.
function(pw_build_enet source prefix log)
  set(objects "")
  foreach(unit callbacks compress host list packet peer protocol win32)
    pw_deps_run(${log} ${source} ${CMAKE_C_COMPILER} -O2 -Iinclude -c ${unit}.c -o ${unit}.o)
    list(APPEND objects ${unit}.o)
  endforeach()
  file(MAKE_DIRECTORY ${prefix}/lib ${prefix}/include)
  pw_deps_run(${log} ${source} ${CMAKE_AR} rcs ${prefix}/lib/libenet.a ${objects})
  file(COPY ${source}/include/enet DESTINATION ${prefix}/include)
endfunction()

# libsodium: the source archive has no generated configure. autogen.sh is not used: it downloads
# config.guess.
function(pw_build_sodium source prefix log)
  foreach(tool autoreconf make)
    find_program(PW_${tool} ${tool})
    if(NOT PW_${tool})
      message(FATAL_ERROR "libsodium's build needs ${tool}: install autoconf, automake, libtool and make (scripts/setup.sh)")
    endif()
  endforeach()
  cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
  pw_deps_run(${log} ${source} ${PW_autoreconf} -fi)
  pw_deps_run(${log} ${source} ./configure --host=${PW_MINGW_TRIPLET} --disable-shared --enable-static
              --prefix=${prefix} CC=${CMAKE_C_COMPILER})
  pw_deps_run(${log} ${source} ${PW_make} -j${jobs})
  pw_deps_run(${log} ${source} ${PW_make} install)
endfunction()

# pw_windows_dep(<name> <version> <url> <sha256> <build function> <prefix variable>): sets the
# prefix variable to the dependency's folder in the cache, <arch>/<name>-<version>-<sha8>/, built
# first by <build function>(<source> <prefix> <log>) unless a complete build is there. The source
# archive is the local copy <name>-<version>.tar.gz in PW_THIRD_PARTY_DIR when present, otherwise
# downloaded; either way its SHA256 is checked. The stamp file is written last, so a build that
# stopped halfway is done again.
function(pw_windows_dep name version url sha256 build_function prefix_var)
  string(SUBSTRING ${sha256} 0 8 sha8)
  set(prefix ${PW_DEPS_CACHE}/${PW_MINGW_TRIPLET}/${name}-${version}-${sha8})
  set(${prefix_var} ${prefix} PARENT_SCOPE)
  set(stamp ${prefix}/pw-build-complete)
  # A cache folder removed later makes the next build configure (and build the dependency) again.
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${stamp})
  if(NOT EXISTS ${stamp})
    # Another configuration building the same dependency (other build folder, other clone) is
    # waited for; the lock goes when the function returns.
    file(MAKE_DIRECTORY ${PW_DEPS_CACHE}/${PW_MINGW_TRIPLET})
    file(LOCK ${prefix}.lock GUARD FUNCTION TIMEOUT 1800)
  endif()
  if(EXISTS ${stamp})
    message(STATUS "Windows deps: ${name} ${version} from ${prefix}")
    return()
  endif()

  message(STATUS "Windows deps: building ${name} ${version} for ${PW_MINGW_TRIPLET} into ${prefix}")
  set(work ${prefix}.work)
  file(REMOVE_RECURSE ${prefix} ${work})
  file(MAKE_DIRECTORY ${work}/src)
  set(log ${work}/build.log)

  set(archive ${PW_THIRD_PARTY_DIR}/${name}-${version}.tar.gz)
  if(NOT EXISTS ${archive})
    set(archive ${work}/${name}-${version}.tar.gz)
    message(STATUS "Windows deps: no local copy in ${PW_THIRD_PARTY_DIR}, downloading ${url}")
    file(DOWNLOAD ${url} ${archive} STATUS status)
    list(GET status 0 code)
    if(NOT code EQUAL 0)
      message(FATAL_ERROR "Windows deps: downloading ${url} failed: ${status}")
    endif()
  endif()
  file(SHA256 ${archive} actual)
  if(NOT actual STREQUAL sha256)
    message(FATAL_ERROR "Windows deps: ${archive} has SHA256 ${actual}, expected ${sha256}")
  endif()

  # The archive holds one folder, named after the release or the tag.
  file(ARCHIVE_EXTRACT INPUT ${archive} DESTINATION ${work}/src)
  file(GLOB source LIST_DIRECTORIES true ${work}/src/*)
  list(LENGTH source count)
  if(NOT count EQUAL 1 OR NOT IS_DIRECTORY ${source})
    message(FATAL_ERROR "Windows deps: ${archive} does not hold exactly one folder")
  endif()

  cmake_language(CALL ${build_function} ${source} ${prefix} ${log})
  file(COPY ${source}/LICENSE DESTINATION ${prefix})
  file(WRITE ${stamp} "${name} ${version} ${sha256} ${CMAKE_C_COMPILER} ${CMAKE_C_COMPILER_VERSION}\n")
  file(REMOVE_RECURSE ${work})
endfunction()

# The same releases as Debian 12's libenet-dev and libsodium-dev. The libsodium archive is
# Debian's copy of the upstream release tag (github.com/jedisct1/libsodium, 1.0.18-RELEASE).
pw_windows_dep(enet 1.3.17
  https://github.com/lsalzman/enet/archive/refs/tags/v1.3.17.tar.gz
  880a92896a24079b769e2680e5f7e9aac2ce3c392b661c31d84006c1c1b1e509
  pw_build_enet pw_enet_prefix)
pw_windows_dep(libsodium 1.0.18
  https://deb.debian.org/debian/pool/main/libs/libsodium/libsodium_1.0.18.orig.tar.gz
  d59323c6b712a1519a5daf710b68f5e7fde57040845ffec53850911f10a5d4f4
  pw_build_sodium pw_sodium_prefix)

add_library(PkgConfig::ENET STATIC IMPORTED)
set_target_properties(PkgConfig::ENET PROPERTIES
  IMPORTED_LOCATION ${pw_enet_prefix}/lib/libenet.a
  INTERFACE_INCLUDE_DIRECTORIES ${pw_enet_prefix}/include
  INTERFACE_LINK_LIBRARIES "ws2_32;winmm")

add_library(PkgConfig::SODIUM STATIC IMPORTED)
set_target_properties(PkgConfig::SODIUM PROPERTIES
  IMPORTED_LOCATION ${pw_sodium_prefix}/lib/libsodium.a
  INTERFACE_INCLUDE_DIRECTORIES ${pw_sodium_prefix}/include
  INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC
  INTERFACE_LINK_LIBRARIES advapi32)  # RtlGenRandom

# find_package(<name>) takes a config file in CMake's redirect folder before anything else: the
# file says "found" for targets defined here.
function(pw_redirect_package name version compatibility)
  string(TOLOWER ${name} lower)
  file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/${lower}-config.cmake
       "# ${name}: its targets are defined by cmake/WindowsDeps.cmake.\n")
  write_basic_package_version_file(${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/${lower}-config-version.cmake
    VERSION ${version} COMPATIBILITY ${compatibility} ARCH_INDEPENDENT)
endfunction()

# The number of "#define <macro> <number>" in a header.
function(pw_header_number header macro out)
  file(STRINGS ${header} line REGEX "^#define ${macro} +[0-9]+")
  string(REGEX REPLACE "^#define ${macro} +([0-9]+).*" "\\1" number "${line}")
  set(${out} ${number} PARENT_SCOPE)
endfunction()

# Header-only packages: a folder of the build tree holding only a link to the package's folder in
# /usr/include, so that none of the host's other headers can stand in for the MinGW-w64 ones.
function(pw_host_headers target folder package)
  if(NOT IS_DIRECTORY /usr/include/${folder})
    message(FATAL_ERROR "Windows build: /usr/include/${folder} is missing: install the Debian package ${package}")
  endif()
  set(root ${CMAKE_BINARY_DIR}/host-headers/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK /usr/include/${folder} ${root}/${folder} SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${root})
endfunction()

pw_host_headers(Boost::headers boost libboost-dev)
pw_header_number(/usr/include/boost/version.hpp BOOST_VERSION boost_number)
math(EXPR boost_major "${boost_number} / 100000")
math(EXPR boost_minor "${boost_number} / 100 % 1000")
math(EXPR boost_patch "${boost_number} % 100")
pw_redirect_package(Boost ${boost_major}.${boost_minor}.${boost_patch} AnyNewerVersion)

pw_host_headers(nlohmann_json::nlohmann_json nlohmann nlohmann-json3-dev)
foreach(part MAJOR MINOR PATCH)
  pw_header_number(/usr/include/nlohmann/detail/abi_macros.hpp NLOHMANN_JSON_VERSION_${part} json_${part})
endforeach()
pw_redirect_package(nlohmann_json ${json_MAJOR}.${json_MINOR}.${json_PATCH} SameMajorVersion)

pw_host_headers(CLI11::CLI11 CLI libcli11-dev)
foreach(part MAJOR MINOR PATCH)
  pw_header_number(/usr/include/CLI/Version.hpp CLI11_VERSION_${part} cli11_${part})
endforeach()
pw_redirect_package(CLI11 ${cli11_MAJOR}.${cli11_MINOR}.${cli11_PATCH} SameMajorVersion)

# GoogleTest, compiled with the cross compiler; its CMakeLists defines the GTest:: aliases.
if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
  message(FATAL_ERROR "Windows build: /usr/src/googletest is missing: install the Debian package googletest")
endif()
set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)  # the options below hold inside its older-policy scope
set(BUILD_GMOCK ON)
set(INSTALL_GTEST OFF)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
get_target_property(gtest_version gtest VERSION)
pw_redirect_package(GTest ${gtest_version} SameMajorVersion)
# Test lists are read when CTest runs, under the emulator, not at build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# The C++ runtime DLLs of the compiler: programs and tidelink.dll load them (a package ships them
# beside tidelink.dll; tests find them through the emulator's DLL path).
set(PW_MINGW_RUNTIME_DLLS "")
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
    cmake_path(NORMAL_PATH path)
    list(APPEND PW_MINGW_RUNTIME_DLLS ${path})
  endif()
endforeach()

# Tests run under wine64. 32-bit programs cannot run on these machines' kernel, not even under
# wine, so the x86 build has no emulator: it builds its tests without running them.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(dll_folders "")
  foreach(path IN LISTS PW_MINGW_RUNTIME_DLLS)
    cmake_path(GET path PARENT_PATH folder)
    list(APPEND dll_folders ${folder})
  endforeach()
  list(REMOVE_DUPLICATES dll_folders)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh)
  foreach(folder IN LISTS dll_folders)
    list(APPEND CMAKE_CROSSCOMPILING_EMULATOR --dll-dir ${folder})
  endforeach()
else()
  message(STATUS "Windows x86 build: its programs cannot run on this machine, tests are built only")
endif()
