# pw_add_test(name SOURCES ... LIBS ... [TIMEOUT s] [LABELS ...] [PROPERTIES name value ...]): a
# GoogleTest executable registered with CTest, each of its tests with the given properties.
function(pw_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}"
                                                                ${T_PROPERTIES})
endfunction()
