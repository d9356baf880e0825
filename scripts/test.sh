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
# ZEB_TEST_STAGES (default "release asan fuzz tsan") selects stages.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/install-deps.sh

jobs=$(nproc)
stages=${ZEB_TEST_STAGES:-release asan fuzz tsan}
supp="$PWD/scripts/sanitizers"

has_stage() { [[ " $stages " == *" $1 "* ]]; }

if has_stage release; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
  cmake --build build -j"$jobs"
  ctest --test-dir build --output-on-failure -j"$jobs"
fi

if has_stage asan; then
  # GCC's "undefined" leaves out float-cast-overflow (a NaN or out-of-range
  # float converted to an integer), which clang's includes: ask for it.
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZEB_SANITIZE=address,undefined,float-cast-overflow -DZEB_BUILD_BENCH=OFF -DZEB_BUILD_TOOLS=ON
  cmake --build build-asan -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1 \
  LSAN_OPTIONS=suppressions="$supp/lsan.supp":print_suppressions=0 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$jobs"
fi

if has_stage fuzz; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZEB_FUZZ=ON -DZEB_SANITIZE=address,undefined \
    -DZEB_BUILD_TESTS=OFF -DZEB_BUILD_BENCH=OFF -DZEB_BUILD_TOOLS=OFF
  cmake --build build-fuzz -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1 \
  LSAN_OPTIONS=suppressions="$supp/lsan.supp":print_suppressions=0 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build-fuzz/fuzz --output-on-failure -j"$jobs"
fi

if has_stage tsan; then
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZEB_SANITIZE=thread -DZEB_BUILD_BENCH=OFF -DZEB_BUILD_TOOLS=OFF
  cmake --build build-tsan -j"$jobs" --target test_reliability
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions="$supp/tsan.supp" \
    build-tsan/tests/test_reliability --gtest_filter='*Concurrency*'
fi
