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
emulator=(qemu-aarch64 -L /usr/aarch64-linux-gnu)

# The SoapySDR found on this machine is the build machine's (its CMake files are the same for
# every architecture), so the module is left out, and so are the benchmarks and the demo. The
# emulated receivers need umockdev's -dev package for arm64, which cannot be installed beside
# the amd64 one.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake \
  -DCMAKE_DISABLE_FIND_PACKAGE_SoapySDR=ON -DNORVA_BUILD_BENCH=OFF -DNORVA_BUILD_DEMO=OFF \
  -DNORVA_BUILD_EMULATOR=OFF

# Each test program runs whole, in one emulated process (a process per case costs the
# emulator's start-up hundreds of times). Conversion runs every kernel built for arm64 (NEON,
# portable) against the reference bit for bit.
tests=(lineproto/lineproto_tests rtltcp/rtltcp_wire_tests bridge/netrelay_unit_tests
       decoder/dialwatch_unit_tests decoder/dialwatch_program_tests classic/classic_unit_test
       kestrel/kestrel_unit_test receiver_common/receiver_common_conversion_tests
       symbol_versions/symbol_versions_test)
# What the libraries export, and a host linked with gold against both. The C99 hosts are built
# (they link as hosts link) but not run: they open a receiver, and libusb's start-up does not
# return under qemu-user, like the other tests whose threads wait on each other (see README).
checks='^((classic|kestrel)_exported_symbols|norva(_sdr)?_embedded_symbols|symbol_versions_host_c99)$'

targets=(norva_embedded norva_sdr_embedded classic_host_c99 kestrel_host_c99 symbol_versions_host_c99)
for t in "${tests[@]}"; do targets+=("$(basename "$t")"); done
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

failed=0
for t in "${tests[@]}"; do
  echo "== $t (qemu-aarch64)"
  if ! timeout 300 "${emulator[@]}" "$build/tests/$t" --gtest_brief=1; then
    echo "FAILED: $t"
    failed=1
  fi
done
ctest --test-dir "$build" --output-on-failure -j "$jobs" -R "$checks" || failed=1
exit "$failed"
