# The POSIX operations table, pex_new and pex_run_once, with real processes and
# with a fault-injecting system-call seam.

# The child the tests start is the common test support's (KREL_TEST_CHILD).

# SUPPORT names the support library to link (krel_support unless given).
function(krel_pex_posix_test name)
  cmake_parse_arguments(arg "" "SUPPORT" "SOURCES;LIBS" ${ARGN})
  if(NOT arg_SUPPORT)
    set(arg_SUPPORT krel_support)
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} krel_pex ${arg_SUPPORT} krel_test_common pex_test_text
                                        GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  gtest_discover_tests(${name} TEST_PREFIX "${name}." NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300 ${KREL_TEST_PROCESSOR})
endfunction()

# Slots and spawn against the real system.
krel_pex_posix_test(pex_posix_spawn_test
  SOURCES posix_slots_test.cc posix_spawn_test.cc
  LIBS krel_pex_sys)

# Failures that real runs cannot produce, through the seam.
krel_pex_posix_test(pex_posix_fault_test
  SOURCES posix_fault_test.cc fake_posix_sys.cc)

# Whole pipelines and the one-shot run through the core.
krel_pex_posix_test(pex_posix_pipeline_test
  SOURCES posix_pipeline_test.cc posix_run_once_test.cc
  LIBS krel_pex_sys)

# The runner under hostile callers: closed standard descriptors, the caller's
# signal handlers and timers, many threads and interleaved runners. Cases that
# change a whole process run in forked children (run_child of the common
# test support).
krel_pex_posix_test(pex_posix_hostile_test
  SOURCES posix_closed_std_test.cc posix_signal_test.cc posix_thread_test.cc
  LIBS krel_pex_sys)

# The caller's handlers and closed standard descriptors again, with the
# portable answers in the host's place: the child asks about each signal
# instead of reading a list, as on a host without /proc.
krel_pex_posix_test(pex_posix_portable_host_test
  SOURCES posix_closed_std_test.cc posix_signal_test.cc
  LIBS krel_pex_sys
  SUPPORT krel_support_portable)
