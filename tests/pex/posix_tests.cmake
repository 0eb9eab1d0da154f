# The POSIX operations table, pex_new and pex_run_once, with real processes and
# with a fault-injecting system-call seam.

# The child the tests start is the common test support's (KREL_TEST_CHILD).

# SUPPORT names the support library to link (krel_support unless given), PEX
# the runner's (krel_pex unless given).
function(krel_pex_posix_test name)
  cmake_parse_arguments(arg "" "SUPPORT;PEX" "SOURCES;LIBS" ${ARGN})
  if(NOT arg_SUPPORT)
    set(arg_SUPPORT krel_support)
  endif()
  if(NOT arg_PEX)
    set(arg_PEX krel_pex)
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} ${arg_PEX} ${arg_SUPPORT} krel_test_common pex_test_text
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
  SOURCES posix_closed_std_test.cc posix_signal_test.cc posix_thread_test.cc posix_guard_test.cc
  LIBS krel_pex_sys)

# Whole pipelines, many threads and closed standard descriptors again, with
# pipes made as on a host without pipe2(): pipe(), then each end marked
# close-on-exec, under the guard that keeps children from starting between.
krel_pex_posix_test(pex_posix_guarded_pipes_test
  SOURCES posix_pipeline_test.cc posix_run_once_test.cc posix_closed_std_test.cc
          posix_thread_test.cc posix_guard_test.cc
  LIBS krel_pex_sys_pipe2_emulated
  PEX krel_pex_guarded)

# The caller's handlers and closed standard descriptors again, with the
# portable answers in the host's place: the child asks about each signal
# instead of reading a list, as on a host without /proc.
krel_pex_posix_test(pex_posix_portable_host_test
  SOURCES posix_closed_std_test.cc posix_signal_test.cc
  LIBS krel_pex_sys
  SUPPORT krel_support_portable)
