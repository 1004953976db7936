#!/usr/bin/env bash
# Builds and runs every test: the sanitizer builds of the JUCE-free code first,
# then the full build. Ends with CTest's summary of the full build.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

bash scripts/setup.sh

JOBS=$(nproc)
CLANG=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)

section() { printf '\n==== %s ====\n' "$*"; }

section "ThreadSanitizer (engine and patch)"
cmake -S . -B build/tsan -G Ninja "${CLANG[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVORNASK_CORE_ONLY=ON -DVORNASK_SANITIZER=thread
cmake --build build/tsan -j "$JOBS"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build/tsan --output-on-failure -j "$JOBS"

section "AddressSanitizer and UndefinedBehaviorSanitizer (engine and patch, fuzzers)"
cmake -S . -B build/asan -G Ninja "${CLANG[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVORNASK_CORE_ONLY=ON -DVORNASK_SANITIZER=address -DVORNASK_FUZZ=ON
cmake --build build/asan -j "$JOBS"
ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1" \
  ctest --test-dir build/asan --output-on-failure -j "$JOBS"

section "ThreadSanitizer over the processor's cross-thread paths (with JUCE)"
# Only the processor tests that run blocks beside other threads: state saves and
# loads, the data-file thread, editors opened and closed while audio runs, and a
# patcher swapped while audio runs.
TSAN_HOST_TESTS=(host_ProgramStateTests host_DataFileThreadTests host_GenericEditorTests host_ReportTests
                 host_PatcherSwapTests)
cmake -S . -B build/tsan-host -G Ninja "${CLANG[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVORNASK_SANITIZER=thread
cmake --build build/tsan-host -j "$JOBS" --target "${TSAN_HOST_TESTS[@]}"
for t in "${TSAN_HOST_TESTS[@]}"; do
  echo "-- $t"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "build/tsan-host/tests/host/$t" --gtest_brief=1
done

section "Full build"
cmake -S . -B build/main -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/main -j "$JOBS"
# Tests that open windows get a private virtual display.
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir build/main --output-on-failure -j "$JOBS"
