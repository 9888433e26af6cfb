// Exported raw-buffer dump of libnorva: word values printed unsigned.
#include "debug_dump.h"
#include "norva.h"

extern "C" {

void print_buff(void* buf, int length) { norva::common::print_words(buf, length, false); }

}  // extern "C"
