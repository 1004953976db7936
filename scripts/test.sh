#!/usr/bin/env bash
# Builds and runs every test: the sanitizer builds of the JUCE-free code first,
# then the full build. Ends with CTest's summary of the full build.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

bash scripts/setup.sh

JOBS=$(nproc)
# The trees, their settings and the sanitizers' options are the presets in CMakePresets.json.

section() { printf '\n==== %s ====\n' "$*"; }

section "ThreadSanitizer (engine and patch)"
cmake --preset tsan
cmake --build --preset tsan -j "$JOBS"
ctest --preset tsan -j "$JOBS"

section "AddressSanitizer and UndefinedBehaviorSanitizer (engine and patch, fuzzers)"
cmake --preset asan
cmake --build --preset asan -j "$JOBS"
ctest --preset asan -j "$JOBS"

section "ThreadSanitizer over the processor's cross-thread paths (with JUCE)"
# Only the processor tests that run blocks beside other threads: state saves and
# loads, the data-file thread, editors opened and closed while audio runs, and a
# patcher swapped while audio runs: the targets of the tsan-host build preset.
TSAN_HOST_TESTS=(host_ProgramStateTests host_DataFileThreadTests host_GenericEditorTests host_ReportTests
                 host_PatcherSwapTests)
cmake --preset tsan-host
cmake --build --preset tsan-host -j "$JOBS"
for t in "${TSAN_HOST_TESTS[@]}"; do
  echo "-- $t"
  # On a display of its own, as CTest runs it: the editor tests open one, and skip without it.
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    bash tests/support/on-private-display.sh "build/tsan-host/tests/host/$t" --gtest_brief=1
done

section "Full build"
cmake --preset main
cmake --build --preset main -j "$JOBS"
# Tests that open windows get a private virtual display, which the X server picks itself:
# a number merely free when looked at may be taken by a test run starting beside this one.
bash tests/support/on-private-display.sh ctest --preset main -j "$JOBS"
