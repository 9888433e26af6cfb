// The module's arithmetic: CS16 from the libraries' floats, and gains in dB as the LNA and VGA
// stages' levels.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gain_plan.h"
#include "sample_format.h"

namespace norva::soapy {
namespace {

struct Cs16Case {
  const char* name;
  float in;
  int16_t out;
};

void PrintTo(const Cs16Case& c, std::ostream* os) { *os << c.name; }

class Cs16Conversion : public testing::TestWithParam<Cs16Case> {};

TEST_P(Cs16Conversion, ScalesBy32767RoundsAndLimits) {
  const float in[2] = {GetParam().in, -0.5f};
  int16_t out[2] = {};
  floats_to_cs16(in, 1, out);
  EXPECT_EQ(out[0], GetParam().out);
  EXPECT_EQ(out[1], -16384);  // -16383.5 rounds to even
}

INSTANTIATE_TEST_SUITE_P(
    Values, Cs16Conversion,
    testing::Values(Cs16Case{"zero", 0.0f, 0}, Cs16Case{"full_scale", 1.0f, 32767},
                    Cs16Case{"minus_full_scale", -1.0f, -32767},
                    Cs16Case{"above_full_scale", 1.6f, 32767},
                    Cs16Case{"below_minus_full_scale", -1.6f, -32768},
                    Cs16Case{"raw_step", 1.0f / 32768.0f, 1}, Cs16Case{"quarter", 0.25f, 8192},
                    Cs16Case{"not_a_number", std::numeric_limits<float>::quiet_NaN(), 0}),
    [](const testing::TestParamInfo<Cs16Case>& p) { return std::string(p.param.name); });

// An overall gain in dB: the LNA's largest setting that fits, the VGA's nearest step of the
// rest; and the gain read back, which is what the levels really give.
struct GainCase {
  const char* name;
  double gain_db;
  unsigned lna;
  unsigned vga;
  double read_back_db;
};

void PrintTo(const GainCase& c, std::ostream* os) { *os << c.name; }

class OverallGain : public testing::TestWithParam<GainCase> {};

TEST_P(OverallGain, FillsTheLnaFirstThenTheVgaAndReadsBackWhatIsSet) {
  const GainLevels levels = split_overall_gain(GetParam().gain_db);
  EXPECT_EQ(levels.lna, GetParam().lna);
  EXPECT_EQ(levels.vga, GetParam().vga);
  EXPECT_EQ(lna_db(levels.lna) + vga_db(levels.vga), GetParam().read_back_db);
}

INSTANTIATE_TEST_SUITE_P(
    Decibels, OverallGain,
    testing::Values(
        GainCase{"none", 0, 0, 0, 0}, GainCase{"vga_only", 16, 0, 8, 16},
        GainCase{"vga_rounds_half_up", 5, 0, 3, 6}, GainCase{"lna_middle_setting", 17, 2, 0, 17},
        GainCase{"lna_middle_and_vga", 20, 2, 2, 21}, GainCase{"lna_top_setting", 33, 3, 0, 33},
        GainCase{"lna_top_and_vga", 40.9, 3, 4, 41}, GainCase{"top", 95, 3, 31, 95},
        GainCase{"gap_below_top", 64, 3, 16, 65}, GainCase{"above_top", 200, 3, 31, 95},
        GainCase{"negative", -5, 0, 0, 0}, GainCase{"not_a_number", std::nan(""), 0, 0, 0}),
    [](const testing::TestParamInfo<GainCase>& p) { return std::string(p.param.name); });

// One stage set in dB: the nearest level, and the dB that level gives.
struct StageCase {
  double db;
  unsigned lna_level;
  double lna_db;
  unsigned vga_level;
  double vga_db;
};

TEST(StageGain, NearestLevelAndItsGain) {
  const StageCase cases[] = {
      // dB    LNA level, dB   VGA level, dB
      {0, 0, 0, 0, 0},     {0.9, 0, 0, 0, 0},   {1, 0, 0, 1, 2},       {8.4, 0, 0, 4, 8},
      {8.5, 2, 17, 4, 8},  {17, 2, 17, 9, 18},  {24.9, 2, 17, 12, 24}, {25, 3, 33, 13, 26},
      {33, 3, 33, 17, 34}, {62, 3, 33, 31, 62}, {80, 3, 33, 31, 62},   {-3, 0, 0, 0, 0},
  };
  for (const StageCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.db << " dB");
    EXPECT_EQ(lna_level(c.db), c.lna_level);
    EXPECT_EQ(lna_db(c.lna_level), c.lna_db);
    EXPECT_EQ(vga_level(c.db), c.vga_level);
    EXPECT_EQ(vga_db(c.vga_level), c.vga_db);
  }
  EXPECT_EQ(lna_db(1), 0.0);  // level 1 is the LNA's lowest setting too
  EXPECT_EQ(lna_level(std::nan("")), 0u);
  EXPECT_EQ(vga_level(std::nan("")), 0u);
}

}  // namespace
}  // namespace norva::soapy
