# cmake -DFUZZER=<binary> -DWORK=<scratch corpus> -DSEEDS=<seed corpus> -DRUNS=<n> -P run_fuzz.cmake
# One fuzz run with a fixed seed and a fixed number of inputs from an empty scratch corpus, so every machine tries
# the same inputs; fails on any crash, leak, time-out or sanitizer report.
if(NOT EXISTS "${FUZZER}")
  message(FATAL_ERROR "Fuzz target ${FUZZER} was not built")
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(
  COMMAND "${FUZZER}" -seed=1 -runs=${RUNS} -max_len=8192 -timeout=60 -rss_limit_mb=2048
          -print_final_stats=1 "-artifact_prefix=${WORK}/" "${WORK}" "${SEEDS}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${rc}); the reproducer is in the working folder")
endif()
