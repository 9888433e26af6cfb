#!/usr/bin/env bash
# The arm64 stage: a cross build for 64-bit ARM with Debian's aarch64 toolchain and the :arm64
# libraries, and its tests under qemu's user-mode emulation (cmake/toolchain-aarch64.cmake
# names qemu-aarch64 as the emulator, which ctest and the tests' program launches use). Builds
# only the tests it runs, with two jobs.
#   bash scripts/arm64.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --arm64
build=build-arm64
jobs=2
emulator=(qemu-aarch64 -L /)  # as in cmake/toolchain-aarch64.cmake

# SoapySDR's and umockdev's -dev packages are this machine's own (neither can be installed for
# arm64 beside it), so the SoapySDR module and the emulated receivers are left out, and so are
# the benchmarks and the demo.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake \
  -DCMAKE_DISABLE_FIND_PACKAGE_SoapySDR=ON -DNORVA_BUILD_BENCH=OFF -DNORVA_BUILD_DEMO=OFF \
  -DNORVA_BUILD_EMULATOR=OFF

# Each test program runs whole, in one emulated process (a process per case costs the
# emulator's start-up hundreds of times). Conversion runs every kernel built for arm64 (NEON,
# portable) against the reference bit for bit; netrelay's end-to-end tests start the program
# under the emulator against the rtl_tcp stand-in over loopback.
tests=(lineproto/lineproto_tests rtltcp/rtltcp_wire_tests bridge/netrelay_unit_tests
       bridge/netrelay_e2e_tests bridge/netrelay_stall_tests
       decoder/dialwatch_unit_tests decoder/dialwatch_program_tests classic/classic_unit_test
       kestrel/kestrel_unit_test receiver_common/receiver_common_conversion_tests
       receivers/receivers_tests receivers/receivers_recorder_tests soapy/soapy_core_test
       tcp/norva_tcp_queue_tests tcp/norva_tcp_unit_tests symbol_versions/symbol_versions_test)
# What the libraries export, and the C99 hosts linked against both (they start libusb, find no
# receiver and say so).
checks='^((classic|kestrel)_(exported_symbols|host_c99)|norva(_sdr)?_embedded_symbols|symbol_versions_host_c99)$'

targets=(norva_embedded norva_sdr_embedded netrelay dialwatch classic_host_c99 kestrel_host_c99
         symbol_versions_host_c99)
for t in "${tests[@]}"; do targets+=("$(basename "$t")"); done
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

# Each program runs as two gtest shards side by side (one per core): norva-tcp's filter tests
# alone take minutes under the emulator.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
failed=0
for t in "${tests[@]}"; do
  echo "== $t (qemu-aarch64, 2 shards)"
  pids=()
  for shard in 0 1; do
    GTEST_TOTAL_SHARDS=2 GTEST_SHARD_INDEX=$shard \
      timeout 900 "${emulator[@]}" "$build/tests/$t" --gtest_brief=1 >"$logs/$shard" 2>&1 &
    pids+=($!)
  done
  for shard in 0 1; do
    if ! wait "${pids[$shard]}"; then
      echo "FAILED: $t (shard $shard)"
      failed=1
    fi
    cat "$logs/$shard"
  done
done
ctest --test-dir "$build" --output-on-failure -j "$jobs" -R "$checks" || failed=1
exit "$failed"
