# Short runs of the libFuzzer targets of the clang sub-build (ZO_FUZZ_BINARY_DIR), each on its
# seed corpus; inputs it finds go to a scratch corpus in the build folder (emptied first; the longer runs of the
# README keep theirs in build/fuzz-corpus). Each run tries a fixed number of
# inputs, not a time, so that a run finds the same on a slow machine as on a fast one.
set(ZO_FUZZ_RUNS 30000 CACHE STRING "Inputs each fuzz run under CTest tries")
include(${CMAKE_CURRENT_LIST_DIR}/list.cmake)
foreach(target ${ZO_FUZZ_TARGETS})
  add_test(NAME ${target}_short
    COMMAND ${CMAKE_COMMAND}
            -DFUZZER=${ZO_FUZZ_BINARY_DIR}/tests/fuzz/${target}
            -DWORK=${CMAKE_BINARY_DIR}/fuzz-test-corpus/${target}
            -DSEEDS=${CMAKE_CURRENT_LIST_DIR}/corpus/${target}
            -DRUNS=${ZO_FUZZ_RUNS}
            -P ${CMAKE_CURRENT_LIST_DIR}/run_fuzz.cmake)
  set_tests_properties(${target}_short PROPERTIES LABELS unit TIMEOUT 300)
endforeach()
# The sanitized GoogleTest binaries, each run whole as one test.
foreach(target ${ZO_SANITIZED_TESTS})
  add_test(NAME ${target}_sanitized COMMAND ${ZO_FUZZ_BINARY_DIR}/tests/fuzz/${target})
  set_tests_properties(${target}_sanitized PROPERTIES LABELS unit TIMEOUT 120)
endforeach()
# The thread-checked GoogleTest binaries, each run whole as one test; a report fails it.
foreach(target ${ZO_TSAN_TESTS})
  add_test(NAME ${target}_tsan COMMAND ${ZO_TSAN_BINARY_DIR}/tests/fuzz/${target})
  set_tests_properties(${target}_tsan PROPERTIES LABELS unit TIMEOUT 300
                       ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1")
endforeach()
