// Exported raw-buffer dump of libnorva_sdr: word values printed as signed numbers.
#include "debug_dump.h"
#include "norva_sdr.h"

extern "C" {

void print_buff(void* buf, int length) { norva::common::print_words(buf, length, true); }

}  // extern "C"
