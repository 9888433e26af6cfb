# Installs the build tree into a fresh prefix and builds the host in host/ against it the two
# ways users do: with pkg-config (norva.pc, norva_sdr.pc) and with find_package (the CMake
# packages); runs both hosts. Nothing but the installed tree is on the include and library
# paths.
#   cmake -DBUILD_DIR=... -DHOST_DIR=... -DWORK_DIR=... -DC_COMPILER=... -DGENERATOR=...
#         -DLIBDIR=... -DNORVA_VERSION=... -DNORVA_SDR_VERSION=... -P installed_host_test.cmake
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# The host prints both libraries' version texts; both must be there.
function(check_host_output what)
  if(NOT out MATCHES "libnorva [^\n]+\nlibnorva_sdr [^\n]+\n")
    message(FATAL_ERROR "${what}: unexpected output:\n${out}")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
set(libdir ${prefix}/${LIBDIR})
set(ENV{LD_LIBRARY_PATH} ${libdir})

# pkg-config, the installed .pc files first (libusb-1.0.pc comes from the system).
find_program(PKG_CONFIG NAMES pkgconf pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
run(${PKG_CONFIG} --modversion norva norva_sdr)
if(NOT out STREQUAL "${NORVA_VERSION}\n${NORVA_SDR_VERSION}\n")
  message(FATAL_ERROR "pkg-config versions:\n${out}")
endif()
run(${PKG_CONFIG} --cflags --libs norva norva_sdr)
string(STRIP "${out}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${C_COMPILER} -std=c99 -Wall -Werror -o ${WORK_DIR}/pkgconfig_host ${HOST_DIR}/host.c ${flags})
run(${WORK_DIR}/pkgconfig_host)
check_host_output("pkg-config host")

# find_package, with the installed prefix as the only place to look.
run(${CMAKE_COMMAND} -S ${HOST_DIR} -B ${WORK_DIR}/cmake_host -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
    -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF
    -DEXPECT_NORVA_VERSION=${NORVA_VERSION} -DEXPECT_NORVA_SDR_VERSION=${NORVA_SDR_VERSION})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake_host)
run(${WORK_DIR}/cmake_host/installed_host)
check_host_output("find_package host")
file(REMOVE_RECURSE ${WORK_DIR})
