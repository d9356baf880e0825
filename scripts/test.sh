#!/usr/bin/env bash
# Builds the library and runs every test. Installs what a fresh Debian 12
# machine lacks first.
#
# Stages, each in its own build directory:
#   build        Release build, the whole test suite
#   build-asan   AddressSanitizer + UndefinedBehaviorSanitizer (GCC), the whole
#                test suite; leaks, memory errors and undefined behaviour fail.
#                The Python package's tests run in Debian's interpreter with
#                GCC's ASan runtime preloaded (leak checks off for the
#                uninstrumented interpreter; see tests/python/CMakeLists.txt)
#   build-fuzz   clang + libFuzzer + ASan/UBSan, every fuzz target for a bounded
#                time from the committed seeds (fuzz/corpus)
#   build-tsan   ThreadSanitizer, the concurrency tests only
#
# Environment:
#   ZEB_TEST_STAGES     stages to run (default "release asan fuzz tsan")
#   ZEB_TEST_JOBS       parallel compile and test jobs (default: nproc)
#   ZEB_FUZZ_SECONDS    fuzzing time of each fuzz target (default 30); the
#                       targets run ZEB_TEST_JOBS at a time
#
# Every test is a CTest test, so a suite added anywhere under tests/ (C++,
# pytest, a script) runs in each stage that builds it. A test that only
# makes sense unsanitized checks ZEB_SANITIZE in its CMakeLists.txt.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/install-deps.sh

jobs=${ZEB_TEST_JOBS:-$(nproc)}
stages=${ZEB_TEST_STAGES:-release asan fuzz tsan}
fuzz_seconds=${ZEB_FUZZ_SECONDS:-30}
supp="$PWD/scripts/sanitizers"

# The sanitizer stages build with -O1 and line tables only (-g1): about half
# the compile time of -O2 -g, the tests run as fast, and every report still
# names file and line.
sanitizer_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
                 "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")

has_stage() { [[ " $stages " == *" $1 "* ]]; }

summary=()
stage_start=0
begin() { stage_start=$SECONDS; }
finish() {  # name of the step just done
  local t=$((SECONDS - stage_start))
  summary+=("$(printf '%-16s %3dm%02ds' "$1" $((t / 60)) $((t % 60)))")
}

if has_stage release; then
  begin
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
  cmake --build build -j"$jobs"
  finish "release build"
  begin
  ctest --test-dir build --output-on-failure -j"$jobs"
  finish "release tests"
fi

if has_stage asan; then
  # GCC's "undefined" leaves out float-cast-overflow (a NaN or out-of-range
  # float converted to an integer), which clang's includes: ask for it.
  begin
  cmake -S . -B build-asan "${sanitizer_flags[@]}" \
    -DZEB_SANITIZE=address,undefined,float-cast-overflow -DZEB_BUILD_BENCH=OFF -DZEB_BUILD_TOOLS=ON
  cmake --build build-asan -j"$jobs"
  finish "asan build"
  begin
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1 \
  LSAN_OPTIONS=suppressions="$supp/lsan.supp":print_suppressions=0 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$jobs"
  finish "asan tests"
fi

if has_stage fuzz; then
  begin
  CC=clang CXX=clang++ cmake -S . -B build-fuzz "${sanitizer_flags[@]}" \
    -DZEB_FUZZ=ON -DZEB_SANITIZE=address,undefined -DZEB_FUZZ_SECONDS="$fuzz_seconds" \
    -DZEB_BUILD_TESTS=OFF -DZEB_BUILD_BENCH=OFF -DZEB_BUILD_TOOLS=OFF -DZEB_BUILD_PYTHON=OFF
  cmake --build build-fuzz -j"$jobs"
  finish "fuzz build"
  begin
  ASAN_OPTIONS=detect_leaks=1 \
  LSAN_OPTIONS=suppressions="$supp/lsan.supp":print_suppressions=0 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build-fuzz/fuzz --output-on-failure -j"$jobs"
  finish "fuzz runs"
  # Inputs per second of each target, from libFuzzer's final statistics.
  for log in build-fuzz/fuzz/stats/*.log; do
    [[ -f $log ]] || continue
    name=$(basename "$log" .log)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    summary+=("$(printf '  %-22s %8s inputs, %6s/s' "$name" "${runs:-?}" "${rate:-?}")")
  done
fi

if has_stage tsan; then
  begin
  cmake -S . -B build-tsan "${sanitizer_flags[@]}" \
    -DZEB_SANITIZE=thread -DZEB_BUILD_BENCH=OFF -DZEB_BUILD_TOOLS=OFF -DZEB_BUILD_PYTHON=OFF
  cmake --build build-tsan -j"$jobs" --target test_reliability
  finish "tsan build"
  begin
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions="$supp/tsan.supp" \
    build-tsan/tests/test_reliability --gtest_filter='*Concurrency*'
  finish "tsan tests"
fi

echo
echo "test.sh: every stage passed ($jobs jobs, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'))"
for line in "${summary[@]}"; do echo "  $line"; done
total=$SECONDS
printf '  %-16s %3dm%02ds\n' "total" $((total / 60)) $((total % 60))
