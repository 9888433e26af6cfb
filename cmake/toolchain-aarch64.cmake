# Cross build for 64-bit ARM (arm64) with Debian's cross toolchain and the multiarch :arm64
# libraries (scripts/install-deps.sh --arm64 installs both). The tests run under qemu's
# user-mode emulation through CMAKE_CROSSCOMPILING_EMULATOR, so ctest works unchanged.
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(NORVA_CROSS_TRIPLET aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${NORVA_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${NORVA_CROSS_TRIPLET}-g++)

# Headers and libraries of the target only; programs (pkg-config, code generators) of the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${NORVA_CROSS_TRIPLET})
set(CMAKE_LIBRARY_ARCHITECTURE ${NORVA_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The multiarch libraries live under /usr/lib/aarch64-linux-gnu and their headers in /usr/include,
# both outside the cross root, so the root "/" is searched too (restricted to the target's
# library folder by CMAKE_LIBRARY_ARCHITECTURE).
list(APPEND CMAKE_FIND_ROOT_PATH /)

# pkg-config reads the target's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${NORVA_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Test programs (and gtest's test discovery) run under qemu-user with the target's loader and
# libraries, both from the multiarch folders (-L /: /lib/ld-linux-aarch64.so.1 is libc6:arm64's).
# Not the cross toolchain's /usr/aarch64-linux-gnu: its loader and libc come from another
# package (libc6-arm64-cross) whose revision can differ from libc6:arm64's, and the :arm64
# libraries pull in the latter; with a loader and a libc of two revisions every thread start
# spun forever in the C library's list of thread stacks.
find_program(NORVA_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${NORVA_QEMU_AARCH64} -L /)
