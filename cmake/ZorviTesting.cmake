# zorvi_add_gtest(<target> LABELS <label>... SOURCES <file>... LIBS <lib>...)
# Builds one GoogleTest program and registers each of its tests with CTest.
# Labels: unit (in-process), process (several real processes), gui (offscreen
# Qt), e2e (host, data source and server together), hardware (real devices).
# gtest_discover_tests passes its properties as one flat list, so each list-valued
# property may hold one entry only: ZORVI_BIN_DIR goes in ENVIRONMENT, the offscreen
# Qt platform in ENVIRONMENT_MODIFICATION.
function(zorvi_add_gtest target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  list(LENGTH ARG_LABELS label_count)
  if(NOT label_count EQUAL 1)
    # The discovered tests get their properties as one flat list.
    message(FATAL_ERROR "zorvi_add_gtest(${target}): give exactly one label")
  endif()
  find_package(GTest REQUIRED)
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main zorvi_warnings)
  include(GoogleTest)
  # NO_PRETTY_VALUES: a case is named by the test's own name generator (or its
  # index), never by a hex dump of its parameter.
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
               ENVIRONMENT "ZORVI_BIN_DIR=${PROJECT_BINARY_DIR}/bin"
               ENVIRONMENT_MODIFICATION "QT_QPA_PLATFORM=set:offscreen")
endfunction()
