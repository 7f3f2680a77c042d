# The Windows package: one ZIP per architecture (`cpack` in the build folder, or the `package`
# target), laid out as installed. Its top is the game's folder:
#   tidelink.dll, covemark.dll        the client library and the game browser's resources
#   libstdc++-6.dll, libgcc_s_*.dll,  the MinGW C++ runtime, shared by the game, tidelink.dll and
#   libwinpthread-1.dll               tidelink-cli.exe: strings cross the library's boundary
#   tidelink-cli.exe                  the headless client, loading tidelink.dll as a game does
#   LAN/portwarden.exe                the server, with the C++ runtime linked in (-static), so
#   LAN/serverconfig.txt              its folder holds just these two files
#   sdk/                              for the game's programmers, complete in itself (a game may
#                                     copy it anywhere): include/tidelink/ (the headers of the
#                                     Linux install), bin/tidelink.dll, lib/libtidelink.dll.a
#                                     (the import library), lib/cmake/tidelink/
#                                     (find_package(tidelink), target tidelink::tidelink),
#                                     lib/pkgconfig/tidelink.pc
# client/CMakeLists.txt installs sdk/; the rest is installed here.
if(NOT WIN32)
  return()
endif()

foreach(target IN ITEMS tidelink tidelink-cli portwarden covemark)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "The Windows package needs the target ${target}: include Package after the modules")
  endif()
endforeach()

target_link_options(portwarden PRIVATE -static)

install(TARGETS tidelink RUNTIME DESTINATION . COMPONENT tidelink)
install(TARGETS tidelink-cli RUNTIME DESTINATION .)
install(FILES ${PW_MINGW_RUNTIME_DLLS} DESTINATION .)
# The runtime DLLs come with their debug information; stripped as the programs are (cpack, or
# cmake --install --strip).
set(runtime_names "")
foreach(dll IN LISTS PW_MINGW_RUNTIME_DLLS)
  cmake_path(GET dll FILENAME name)
  list(APPEND runtime_names "${name}")
endforeach()
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(name IN ITEMS ${runtime_names})
      set(dll \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${name}\")
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${dll}\" RESULT_VARIABLE stripped)
      if(NOT stripped EQUAL 0)
        message(FATAL_ERROR \"cannot strip \${dll}\")
      endif()
    endforeach()
  endif()")
get_target_property(covemark_dll covemark COVEMARK_DLL)
install(FILES ${covemark_dll} DESTINATION .)
install(TARGETS portwarden RUNTIME DESTINATION LAN)
install(FILES ${PROJECT_SOURCE_DIR}/server/serverconfig.sample.txt DESTINATION LAN RENAME serverconfig.txt)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(pw_package_system win64)
else()
  set(pw_package_system win32)
endif()
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME portwarden)
set(CPACK_PACKAGE_VERSION ${PW_VERSION})
set(CPACK_PACKAGE_FILE_NAME portwarden-${PW_VERSION}-${pw_package_system})
set(CPACK_STRIP_FILES ON)  # the programs and tidelink.dll without their debug information
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)  # the archive's top is the game's folder
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
