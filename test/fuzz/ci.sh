#!/usr/bin/env bash
# Hardening checks, run by CI after npm test:
#   1. the C++ unit tests under AddressSanitizer + UndefinedBehaviorSanitizer
#      (+ LeakSanitizer), which replay the fuzz regression inputs, and the
#      tests of the code that runs on threads under ThreadSanitizer;
#   2. the fuzz targets and the leak check, built with the same sanitizers;
#   3. the leak checks over the seed corpus's real snapshot and every failure:
#      the core under LeakSanitizer, the addon under valgrind's memcheck;
#   4. each fuzz target for OVRELIN_FUZZ_SECONDS on top of the seed corpus
#      and the regression inputs, one per core: by default 45 s where every
#      target has a core, less on a small machine (at least 15 s), so that
#      the fuzzing takes about the same time on 2 cores as on 12.
# A finding leaves its input in build-fuzz/artifacts/<target>/ and fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
export DEBIAN_FRONTEND=noninteractive

# clang with libFuzzer and the sanitizer runtimes, CMake, GoogleTest, zlib, RapidJSON.
have_fuzzer() {
  command -v clang++ >/dev/null 2>&1 &&
    echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
      clang++ -x c++ -fsanitize=fuzzer,address,undefined -o /dev/null - >/dev/null 2>&1
}
packages=()
have_fuzzer || packages+=(clang libclang-rt-dev)
command -v cmake >/dev/null 2>&1 || packages+=(cmake)
[ -f /usr/include/gtest/gtest.h ] || packages+=(libgtest-dev)
[ -f /usr/include/zlib.h ] || packages+=(zlib1g-dev)
[ -f /usr/include/rapidjson/reader.h ] || packages+=(rapidjson-dev)
command -v valgrind >/dev/null 2>&1 || packages+=(valgrind)
if [ ${#packages[@]} -gt 0 ]; then
  apt-get install -y "${packages[@]}" || { apt-get update && apt-get install -y "${packages[@]}"; }
fi

step() { printf '\n==== hardening: %s (%ss)\n' "$1" "$SECONDS"; }

step 'C++ unit tests under ASan + UBSan + LSan'
OVRELIN_SANITIZE=1 node tools/run-tests.js

jobs=$(nproc)
step 'thread tests under ThreadSanitizer'
CC=clang CXX=clang++ cmake -S . -B build-cpp-tsan -DCMAKE_BUILD_TYPE=Release -DOVRELIN_THREAD_SANITIZE=ON >/dev/null
cmake --build build-cpp-tsan --target ovrelin_unit_tests -j "$jobs"
ctest --test-dir build-cpp-tsan --output-on-failure -j "$jobs"

step 'building the fuzz targets and the leak check'
CC=clang CXX=clang++ cmake -S test/fuzz -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$jobs"
node test/fuzz/make-corpus.js build-fuzz/seeds

export UBSAN_OPTIONS="suppressions=$root/test/sanitizer/ubsan.supp:halt_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS="detect_leaks=1"

step 'leak check: aggregateSnapshotFile over a real snapshot and every failure'
build-fuzz/leak_check build-fuzz/seeds/plain/real.heapsnapshot build-fuzz/seeds/gzip/real.heapsnapshot.gz \
  2> build-fuzz/leak_check.log || { cat build-fuzz/leak_check.log; exit 1; }
grep '^leak_check: .* failed$' build-fuzz/leak_check.log

step 'leak check of the addon under valgrind memcheck'
[ -f build/Release/ovrelin.node ] || node tools/build-addon.js
valgrind --quiet --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite --error-exitcode=9 \
  node test/fuzz/binding-leak-check.js build-fuzz/seeds/gzip/real.heapsnapshot.gz 2> build-fuzz/valgrind.log ||
  { tail -n 80 build-fuzz/valgrind.log; exit 1; }

# A hang is a run over 10 s on an input under 1 MB.
fuzz() {
  local target=$1
  local corpus=build-fuzz/corpus/$target artifacts=build-fuzz/artifacts/$target
  rm -rf "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  local dirs=("$corpus")
  for dir in "test/fuzz/regressions/$target" "build-fuzz/seeds/$target"; do
    if [ -d "$dir" ]; then dirs+=("$dir"); fi
  done
  # A gzip input inflates to ~5 times its size: 128 KB keeps the runs fast.
  local max_len=1048576
  [ "$target" = gzip ] && max_len=131072
  if build-fuzz/fuzz_"$target" -max_total_time="$seconds" -timeout=10 -max_len="$max_len" \
      -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$artifacts/" "${dirs[@]}" \
      > "build-fuzz/fuzz_$target.log" 2>&1; then
    echo "fuzz_$target: $(grep -o 'stat::number_of_executed_units: [0-9]*' "build-fuzz/fuzz_$target.log"), no finding"
  else
    tail -n 60 "build-fuzz/fuzz_$target.log"
    echo "fuzz_$target: FOUND a fault; its input is in $artifacts/"
    return 1
  fi
}

# One target per core, at most all of them at once (OVRELIN_FUZZ_PARALLEL: fewer).
targets=(structured plain gzip gzip_members document diff leaks diagnose utf8 number_scan budget locations)
parallel=${OVRELIN_FUZZ_PARALLEL:-$jobs}
[ "$parallel" -gt ${#targets[@]} ] && parallel=${#targets[@]}
rounds=$(((${#targets[@]} + parallel - 1) / parallel))
default_seconds=$((90 / rounds > 45 ? 45 : 90 / rounds))
[ "$default_seconds" -lt 15 ] && default_seconds=15
seconds=${OVRELIN_FUZZ_SECONDS:-$default_seconds}
step "fuzzing each target for ${seconds}s, $parallel at a time"
failed=0
pids=()
for target in "${targets[@]}"; do
  fuzz "$target" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$parallel" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[ "$failed" -eq 0 ] || exit 1
step 'hardening checks passed'
