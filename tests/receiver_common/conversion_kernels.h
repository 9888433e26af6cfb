// Naming of the conversion kernels in parameterised test cases and their printed parameters.
#pragma once

#include <ostream>
#include <string>

#include "sample_conversion.h"

namespace norva::common {

inline void PrintTo(const ConversionKernel& kernel, std::ostream* os) { *os << kernel.name; }

namespace test_support {

inline std::string kernel_name(const ConversionKernel& kernel) { return kernel.name; }

}  // namespace test_support
}  // namespace norva::common
