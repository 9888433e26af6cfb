/* A host of both receiver libraries as a user builds it against an installed tree: through
 * pkg-config or through the CMake packages. Prints both libraries' version texts; the
 * caller checks them against the versions it expects. */
#include <norva.h>
#include <norva_sdr.h>
#include <stdio.h>

int main(void) {
  char lib_version[64] = "";
  char drv_version[64] = "";
  char sdr_lib_version[64] = "";
  char sdr_drv_version[64] = "";
  if (norva_rx_get_api_info(lib_version, drv_version) != 0) return 1;
  if (norva_sdr_get_api_info(sdr_lib_version, sdr_drv_version) != 0) return 1;
  printf("libnorva %s\nlibnorva_sdr %s\n", lib_version, sdr_lib_version);
  return 0;
}
