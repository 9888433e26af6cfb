#!/usr/bin/env bash
# The arm64 stage: a cross build for 64-bit ARM with Debian's aarch64 toolchain and the :arm64
# libraries, and its tests under qemu's user-mode emulation (ctest runs each test program
# through qemu-aarch64, see cmake/toolchain-aarch64.cmake). Builds only the tests it runs.
#   bash scripts/arm64.sh            # installs what is missing, builds into build-arm64, tests
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --arm64
build=build-arm64
jobs=2

# The SoapySDR found on this machine is the build machine's (its CMake files are not per
# architecture), so the module is left out here; the benchmarks too. The emulated receivers
# are left out as well (see the README's arm64 section).
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake \
  -DCMAKE_DISABLE_FIND_PACKAGE_SoapySDR=ON -DNORVA_BUILD_BENCH=OFF -DNORVA_BUILD_DEMO=OFF \
  -DNORVA_BUILD_EMULATOR=OFF

# The unit tests of every component, the programs' end-to-end tests over loopback, and the
# libraries as hosts link them.
tests=(lineproto_tests rtltcp_wire_tests netrelay_unit_tests netrelay_e2e_tests
       dialwatch_unit_tests dialwatch_program_tests classic_unit_test classic_host_c99
       kestrel_unit_test kestrel_host_c99 receiver_common_conversion_tests receivers_tests
       receivers_recorder_tests symbol_versions_test symbol_versions_host_c99 soapy_core_test
       norva_tcp_unit_tests norva_tcp_queue_tests)
cmake --build "$build" -j "$jobs" --target "${tests[@]}" norva_embedded norva_sdr_embedded

# The library's own kernel on arm64 is the NEON one; the table checks it against the
# reference bit for bit.
ctest --test-dir "$build" --output-on-failure -j "$jobs" -E '^(netrelay_stall|usbemu|norva_tcp_e2e)'
