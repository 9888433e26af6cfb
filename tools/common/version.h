// The --version line every receiver tool prints: the suite's version and the versions of the
// two libraries it was built with, all from the numbers set once in the top CMakeLists.txt.
#pragma once

#include <string>

#include "norva_versions.h"

namespace norva::tools {

// "PROGRAM 1.0.0 (libnorva 2.4.1, libnorva_sdr 3.3.0)", no line feed.
inline std::string version_line(const char* program) {
  return std::string(program) + " " NORVA_SUITE_VERSION " (libnorva " NORVA_LIBRARY_VERSION
                                ", libnorva_sdr " NORVA_SDR_LIBRARY_VERSION ")";
}

}  // namespace norva::tools
