# zorvi_add_gtest(<target> LABELS <label>... SOURCES <file>... LIBS <lib>...)
# Builds one GoogleTest program and registers each of its tests with CTest.
# Labels: unit (in-process), process (several real processes), gui (offscreen
# Qt), e2e (host, data source and server together), hardware (real devices).
function(zorvi_add_gtest target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  find_package(GTest REQUIRED)
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main zorvi_warnings)
  include(GoogleTest)
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZORVI_BIN_DIR=${PROJECT_BINARY_DIR}/bin")
endfunction()
