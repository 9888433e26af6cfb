#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang (AddressSanitizer + UndefinedBehavior-
# Sanitizer) in build-fuzz/ and runs each for SECONDS (default 60), as many side by side as
# there are cores. Each harness starts from its seed corpus fuzz/corpus/<harness>/; inputs
# that reach new coverage are kept in build-fuzz/corpus/<harness>/ (not committed). With
# --merge they are then merged into the seed corpus, keeping only inputs that add coverage.
# A crash leaves its input in build-fuzz/crashes/ and makes the script fail.
# The device-side harnesses (classic_device_fuzz, kestrel_device_fuzz) run like the others;
# their seeds are recorded sessions, written again by build-fuzz/fuzz/<kind>_device_seeds DIR.
#   bash scripts/fuzz.sh [SECONDS] [--merge]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=60
merge=0
for arg in "$@"; do
  case $arg in
    --merge) merge=1 ;;
    *) seconds=$arg ;;
  esac
done

CC=${FUZZ_CC:-clang} CXX=${FUZZ_CXX:-clang++} \
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="-O1" \
  -DCMAKE_CXX_FLAGS="-O1" -DNORVA_FUZZ=ON -DNORVA_BUILD_TESTS=OFF -DNORVA_BUILD_BENCH=OFF >/dev/null
mapfile -t harnesses < build-fuzz/fuzzers.txt
cmake --build build-fuzz -j "$(nproc)" --target "${harnesses[@]}"

mkdir -p build-fuzz/crashes build-fuzz/logs
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# One harness: SECONDS of fuzzing from its seeds and what earlier runs found; the merge into
# the seed corpus on request. Its status is left in build-fuzz/logs/<harness>.status.
run_harness() {
  local h=$1 found=build-fuzz/corpus/$1 log=build-fuzz/logs/$1.log status=ok
  mkdir -p "$found"
  if ! "build-fuzz/fuzz/$h" "$found" "fuzz/corpus/$h" -max_total_time="$seconds" \
      -artifact_prefix="build-fuzz/crashes/$h-" -print_final_stats=1 >"$log" 2>&1; then
    status=FAILED
  fi
  if [ "$merge" = 1 ] && [ "$status" = ok ]; then
    "build-fuzz/fuzz/$h" -merge=1 "fuzz/corpus/$h" "$found" >>"$log" 2>&1
  fi
  echo "$status" >"build-fuzz/logs/$h.status"
}

# A harness runs on one core: as many run side by side as there are cores, each for its
# full time.
jobs=$(nproc)
running=0
for h in "${harnesses[@]}"; do
  [ -n "$h" ] || continue
  echo "== $h ($seconds s)"
  run_harness "$h" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=0
summary=()
for h in "${harnesses[@]}"; do
  [ -n "$h" ] || continue
  log=build-fuzz/logs/$h.log
  status=$(cat "build-fuzz/logs/$h.status" 2>/dev/null || echo FAILED)
  if [ "$status" != ok ]; then
    failed=1
    echo "== $h FAILED:"
    tail -n 40 "$log"
  fi
  runs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}' | tail -n 1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1)
  summary+=("$(printf '%-28s %12s runs  %-22s %s' "$h" "${runs:-?}" "${cov:-cov: ?}" "$status")")
done
echo
printf '%s\n' "${summary[@]}"
exit "$failed"
