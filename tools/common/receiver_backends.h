// The two libraries behind Receiver: one namespace per kind with the same functions.
#pragma once

#include "receiver.h"

namespace norvatools {

namespace classic_backend {
int count();
int list(std::string& serials);  // the receiver count; serials separated by blanks
std::unique_ptr<Receiver> open(unsigned index, int& code);
std::string error_text(int code);
}  // namespace classic_backend

namespace kestrel_backend {
int count();
int list(std::string& serials);
std::unique_ptr<Receiver> open(unsigned index, int& code);
std::string error_text(int code);
}  // namespace kestrel_backend

}  // namespace norvatools
