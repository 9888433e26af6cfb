// A minimal host for the norva-emu tests: lists the classic receivers libnorva finds and
// opens the first one. Prints "classic COUNT SERIALS" and "open RESULT".
#include <cstdio>

#include "norva.h"

int main() {
  char serials[4096] = "";
  const int count = norva_rx_list_devices(serials);
  std::printf("classic %d %s\n", count, serials);
  norva_dev_t* dev = nullptr;
  const int opened = norva_rx_open(&dev, 0);
  std::printf("open %d\n", opened);
  if (opened == 0) norva_rx_close(dev);
  return 0;
}
