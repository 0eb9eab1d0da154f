# Tests of the runner core and its streams against a recording operations
# table: no real process is started.
add_library(pex_core_recording OBJECT ${CMAKE_CURRENT_LIST_DIR}/recording_ops.cc)
target_link_libraries(pex_core_recording PUBLIC krel_pex krel_pex_sys krel_support
                      GTest::gtest)

foreach(_name launch status temp_name streams)
  if(_name STREQUAL "streams")
    set(_source ${CMAKE_CURRENT_LIST_DIR}/streams_runner_test.cc)
  else()
    set(_source ${CMAKE_CURRENT_LIST_DIR}/core_${_name}_test.cc)
  endif()
  add_executable(pex_core_${_name}_test ${_source})
  target_link_libraries(pex_core_${_name}_test PRIVATE pex_core_recording krel_pex krel_pex_sys
                        krel_support krel_test_common GTest::gtest GTest::gtest_main)
  gtest_discover_tests(pex_core_${_name}_test TEST_PREFIX "pex_core." NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60
                       PROPERTIES ${KREL_TEST_PROCESSOR})
endforeach()
