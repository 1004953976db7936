# Runs a fuzzer for a bounded time on a scratch copy of the seed corpus, so
# inputs it finds never land in the source tree. Fails on a crash, a leak or a broken
# round trip (the fuzzer exits non-zero for each).
#   cmake -DFUZZER=... -DCORPUS=... -DDICT=... -DWORK=... -DSECONDS=30 -P RunFuzzer.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/corpus" "${WORK}/artifacts")
file(GLOB seeds "${CORPUS}/*")
file(COPY ${seeds} DESTINATION "${WORK}/corpus")

execute_process(
  COMMAND "${FUZZER}"
          -max_total_time=${SECONDS}
          -timeout=10
          -rss_limit_mb=2048
          -max_len=8192
          -print_final_stats=1
          "-dict=${DICT}"
          "-artifact_prefix=${WORK}/artifacts/"
          "${WORK}/corpus"
  RESULT_VARIABLE result)

if(NOT result EQUAL 0)
  message(FATAL_ERROR "fuzzer failed (${result}); the input is in ${WORK}/artifacts")
endif()
