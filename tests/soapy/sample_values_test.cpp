// The module's arithmetic: CS16 from the libraries' floats.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sample_format.h"

namespace norva::soapy {
namespace {

// One parameterised case: `name` labels the test instance, `in` is the float fed to floats_to_cs16
// and `out` is the int16 it must produce.
struct Cs16Case {
  const char* name;
  float in;
  int16_t out;
};

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const Cs16Case& c, std::ostream* os) { *os << c.name; }

class Cs16Conversion : public testing::TestWithParam<Cs16Case> {};

TEST_P(Cs16Conversion, ScalesBy32767RoundsAndLimits) {
  // The count passed is in complex samples, so a count of 1 converts both floats: the case's value
  // and a fixed -0.5 probe.
  const float in[2] = {GetParam().in, -0.5f};
  int16_t out[2] = {};
  floats_to_cs16(in, 1, out);
  EXPECT_EQ(out[0], GetParam().out);
  EXPECT_EQ(out[1], -16384);  // -16383.5 rounds to even
}

// The limits are the int16 range while ±1.0 maps to ±32767, so 1.6 saturates at 32767 but -1.6 at
// -32768; raw_step is 32767/32768 ≈ 0.99997, which rounds to 1; NaN gives 0.
INSTANTIATE_TEST_SUITE_P(
    Values, Cs16Conversion,
    testing::Values(Cs16Case{"zero", 0.0f, 0}, Cs16Case{"full_scale", 1.0f, 32767},
                    Cs16Case{"minus_full_scale", -1.0f, -32767},
                    Cs16Case{"above_full_scale", 1.6f, 32767},
                    Cs16Case{"below_minus_full_scale", -1.6f, -32768},
                    Cs16Case{"raw_step", 1.0f / 32768.0f, 1}, Cs16Case{"quarter", 0.25f, 8192},
                    Cs16Case{"not_a_number", std::numeric_limits<float>::quiet_NaN(), 0}),
    [](const testing::TestParamInfo<Cs16Case>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace norva::soapy
