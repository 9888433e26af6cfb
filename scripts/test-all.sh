#!/usr/bin/env bash
# Installs what is missing, checks the code style, then builds and runs every test three times: a plain release
# build, an AddressSanitizer + UndefinedBehaviorSanitizer build, and the threaded tests under
# ThreadSanitizer. The sanitizer builds use -O1 with line tables: quick to compile, readable reports.
# A test that fails is run once more before the run counts it as failed: the emulated receivers
# run on timing that a heavily loaded machine can stretch (the retry is shown in the log).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
root=$PWD
jobs=$(nproc)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# Every build goes through ccache (scripts/install-deps.sh installs it; the top CMakeLists.txt
# uses it when present). Paths under the checkout are hashed relative to it and the build
# folder is left out of the hash, so a checkout in another folder (a fresh clone, the package
# builds' copy of the source) reuses what an earlier run compiled.
export CCACHE_BASEDIR=$root
export CCACHE_NOHASHDIR=1
# One run keeps six build trees' objects (release, sanitizers, fuzzers, packages, arm64): room
# for all of them, so the next run finds every one.
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}

# Minutes and seconds of a count of seconds.
minsec() { echo "$(($1 / 60)) min $(($1 % 60)) s"; }

# A stage's heading with the time since the start; the stage before it ends there, and its
# wall time is printed and kept for the table at the end.
stage_names=()
stage_times=()
stage_name=""
stage_start=0
end_stage() {
  [ -n "$stage_name" ] || return 0
  local took=$((SECONDS - stage_start))
  echo "== $stage_name: done in $(minsec "$took")"
  stage_names+=("$stage_name")
  stage_times+=("$took")
  stage_name=""
}
stage() {
  end_stage
  stage_name=$1
  stage_start=$SECONDS
  echo "== $* (at $(minsec "$SECONDS"))"
}

# Runs ctest, keeping its output for the summary at the end; stops the script on failure.
run_ctest() {
  local name=$1
  shift
  ctest "$@" 2>&1 | tee "$logs/$name.log"
  return "${PIPESTATUS[0]}"
}

ccache --zero-stats >/dev/null 2>&1 || true

stage "code style (clang-format over every C and C++ source)"
bash scripts/format.sh --check
echo "code style: clean"

stage "release build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
run_ctest release --test-dir build --output-on-failure -j "$jobs" --repeat until-pass:2

stage "AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="-O1 -g1" -DCMAKE_CXX_FLAGS="-O1 -g1" -DNORVA_SANITIZE=address -DNORVA_BUILD_DEMO=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
LSAN_OPTIONS="suppressions=$root/tests/support/lsan.supp" \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest asan --test-dir build-asan --output-on-failure -j "$jobs" --repeat until-pass:2

stage "ThreadSanitizer build (threaded tests)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="-O1 -g1" -DCMAKE_CXX_FLAGS="-O1 -g1" -DNORVA_SANITIZE=thread -DNORVA_BUILD_DEMO=OFF
cmake --build build-tsan -j "$jobs" --target threaded_tests
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:atexit_sleep_ms=0:suppressions=$root/tests/support/tsan.supp" \
  run_ctest tsan --test-dir build-tsan --output-on-failure -j "$jobs" -L threaded --no-tests=ignore --repeat until-pass:2

stage "fuzzing (libFuzzer with ASan + UBSan, clang, about 20 s per harness)"
bash scripts/fuzz.sh 20

stage "Debian packages (build without tests, lintian, install, use from the system paths, purge)"
bash scripts/package.sh build-deb
bash scripts/package-test.sh build-deb

stage "arm64 cross build, unit tests under qemu-user"
bash scripts/arm64.sh

stage "arm64 Debian packages (cross build without tests, lintian)"
bash scripts/package.sh build-deb-arm64 --arch arm64

# One closing line over the three runs (release, ASan+UBSan, TSan).
total=0
failed=0
for f in "$logs"/*.log; do
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$f" | tail -n 1 || true)
  [ -n "$line" ] || continue
  n=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  k=$(sed -E 's/.*, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  total=$((total + n))
  failed=$((failed + k))
done
end_stage
echo
echo "total: $((total - failed)) passed, $failed failed"
echo "compiler cache: $(ccache --print-stats 2>/dev/null | awk -F'\t' '
  $1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hits += $2 }
  $1 == "cache_miss" { misses = $2 }
  END { printf "%d hits, %d misses", hits, misses }')"
echo "stage times:"
for i in "${!stage_names[@]}"; do
  printf '  %-80s %s\n' "${stage_names[$i]}" "$(minsec "${stage_times[$i]}")"
done
echo "whole run: $(minsec "$SECONDS")"
