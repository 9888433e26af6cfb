// Stand-in for the kestrel side while libnorva_sdr is not part of the build: no kestrel
// receiver is ever found.
#include "receiver_backends.h"

namespace norvatools::kestrel_backend {

int count() { return 0; }
int list(std::string& serials) {
  serials.clear();
  return 0;
}
std::unique_ptr<Receiver> open(unsigned, int& code) {
  code = -1;
  return nullptr;
}
std::string error_text(int code) { return std::to_string(code) + " (kestrel library not built)"; }

}  // namespace norvatools::kestrel_backend
