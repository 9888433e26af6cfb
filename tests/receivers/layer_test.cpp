// The receiver layer's rules without a receiver: choosing by -d / kind= / serial=, serial
// positions, the tuning range after a correction, the nearest rate, the gain model in dB, error
// texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fake_adapter.h"
#include "gain_model.h"
#include "receiver.h"
#include "setting_rules.h"

namespace norva::receivers {
// These PrintTo overloads must sit in the types' namespace for GoogleTest's argument-dependent
// lookup to find them; failed expectations then print levels and selections readably.
void PrintTo(const GainLevels& g, std::ostream* os) { *os << "LNA " << g.lna << " VGA " << g.vga; }
void PrintTo(const Selection& s, std::ostream* os) { *os << describe(s); }
}  // namespace norva::receivers

namespace {

using namespace norva::receivers;

// ---- Serial listing ------------------------------------------------------------------------

TEST(SerialListing, KeepsEveryReceiverAtItsPosition) {
  // Receiver 1's serial could not be read: it contributes its blank alone.
  EXPECT_EQ(
      entries_from_listing(Kind::kClassic, "NVC1  NVC3 ", 3),
      (std::vector<Entry>{
          {Kind::kClassic, 0, "NVC1"}, {Kind::kClassic, 1, ""}, {Kind::kClassic, 2, "NVC3"}}));
  // Each receiver contributes its serial followed by one space, so a leading space is receiver 0
  // with an unreadable serial. Likewise "NVC1  NVC3 " splits into "NVC1", "" and "NVC3".
  EXPECT_EQ(entries_from_listing(Kind::kKestrel, " XXXXXXXXXXXX ", 2),
            (std::vector<Entry>{{Kind::kKestrel, 0, ""}, {Kind::kKestrel, 1, "XXXXXXXXXXXX"}}));
  // A listing shorter than the count (a receiver attached in between): entries all the same.
  EXPECT_EQ(entries_from_listing(Kind::kClassic, "A ", 2),
            (std::vector<Entry>{{Kind::kClassic, 0, "A"}, {Kind::kClassic, 1, ""}}));
  // No receivers and an empty listing give no entries.
  EXPECT_TRUE(entries_from_listing(Kind::kClassic, "", 0).empty());
}

// ---- Choosing ------------------------------------------------------------------------------

class TableBus final : public Bus {
 public:
  // A bus served from a fixed table. count tallies the entries of a kind (a bool adds 0 or 1), and
  // list counts its own calls so tests can see when the costly listing was used.
  explicit TableBus(std::vector<Entry> entries) : entries_(std::move(entries)) {}
  int count(Kind kind) override {
    int n = 0;
    for (const Entry& e : entries_) n += e.kind == kind;
    return n;
  }
  std::vector<Entry> list() override {
    ++listings;
    return entries_;
  }
  int listings = 0;

 private:
  std::vector<Entry> entries_;
};

// Three classic receivers, the middle one with an unreadable (blank) serial, plus one kestrel.
const std::vector<Entry> kBus = {{Kind::kClassic, 0, "NVC1"},
                                 {Kind::kClassic, 1, ""},
                                 {Kind::kClassic, 2, "NVC3"},
                                 {Kind::kKestrel, 0, "NVK1"}};

struct SelectCase {
  std::string name;
  std::vector<Entry> bus;
  std::string argument;  // -d; empty: the default request
  std::optional<Selection> expected;
  std::string failure;  // a piece of the failure line
};

class Selecting : public testing::TestWithParam<SelectCase> {};

// A non-empty argument goes through the -d parser, and an empty one keeps the default Request.
// Beyond the result, the test requires the listing to be taken once for a serial request and never
// otherwise, since kind:index and the default are answered from counts alone.
TEST_P(Selecting, OneRuleForEveryRequest) {
  const SelectCase& c = GetParam();
  Request request;
  if (!c.argument.empty()) {
    const auto parsed = parse_device_argument(c.argument);
    ASSERT_TRUE(parsed) << c.argument;
    request = *parsed;
  }
  TableBus bus(c.bus);
  std::string failure;
  EXPECT_EQ(select_receiver(request, bus, failure), c.expected);
  if (!c.expected) {
    EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
  }
  // Only a serial needs the listing, which opens every receiver.
  EXPECT_EQ(bus.listings, request.serial ? 1 : 0);
}

// The default request picks classic 0, falling back to kestrel 0. kind:index is checked against
// the count, and a serial is searched past the blank entry at classic 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, Selecting,
    testing::Values(
        SelectCase{"DefaultFirstClassic", kBus, "", Selection{Kind::kClassic, 0}, ""},
        SelectCase{"DefaultKestrelWithoutClassic",
                   {{Kind::kKestrel, 0, "NVK1"}},
                   "",
                   Selection{Kind::kKestrel, 0},
                   ""},
        SelectCase{"DefaultNone", {}, "", std::nullopt, "no receiver attached"},
        SelectCase{"KindAndIndex", kBus, "classic:2", Selection{Kind::kClassic, 2}, ""},
        SelectCase{"KestrelIndex", kBus, "kestrel:0", Selection{Kind::kKestrel, 0}, ""},
        SelectCase{"IndexPastTheEnd", kBus, "kestrel:1", std::nullopt,
                   "no kestrel receiver number 1 (1 attached, numbered from 0)"},
        SelectCase{"SerialAfterAnUnreadableOne", kBus, "NVC3", Selection{Kind::kClassic, 2}, ""},
        SelectCase{"SerialOfAKestrel", kBus, "NVK1", Selection{Kind::kKestrel, 0}, ""},
        SelectCase{"UnknownSerial", kBus, "NVC2", std::nullopt, "no receiver with serial NVC2"}),
    [](const testing::TestParamInfo<SelectCase>& i) { return i.param.name; });

// Refused are an empty argument, a missing or non-numeric or negative index, an index with too
// many digits, and whitespace; any other text without a kind prefix is taken as a serial.
TEST(DeviceArgument, MalformedOnesAreRefused) {
  for (const char* bad : {"", "classic:", "kestrel:x", "classic:-1", "classic:1234567", "a b"}) {
    EXPECT_FALSE(parse_device_argument(bad)) << bad;
  }
  EXPECT_EQ(parse_device_argument("NVC000000001")->serial, "NVC000000001");
}

// Filtering keeps listing order, both kind and serial must match when given, and an empty request
// keeps everything. An unknown kind name yields an empty optional.
TEST(ModuleArguments, KindAndSerialFilterTheListingInOrder) {
  Request kestrels;
  kestrels.kind = kind_from_name("kestrel");
  EXPECT_EQ(matching_entries(kBus, kestrels), (std::vector<Entry>{kBus[3]}));
  Request by_serial;
  by_serial.serial = "NVC3";
  EXPECT_EQ(matching_entries(kBus, by_serial), (std::vector<Entry>{kBus[2]}));
  by_serial.kind = Kind::kKestrel;  // both must hold
  EXPECT_TRUE(matching_entries(kBus, by_serial).empty());
  EXPECT_EQ(matching_entries(kBus, Request{}), kBus);
  EXPECT_FALSE(kind_from_name("hackrf"));
}

// ---- Gains in dB ---------------------------------------------------------------------------

// ---- Tuning range, correction, nearest rate -------------------------------------------------

TEST(SettingRules, TheFrequencySentIsTheCorrectedOneWhenItLiesInTheRange) {
  // Accepted frequencies run from 50 MHz to 6900 MHz inclusive, checked after the correction. The
  // expected values divide by 1 + ppm/1e6: 100 MHz at 100 ppm gives 100e6/1.0001 ≈ 99.990001 MHz.
  // 6900 MHz at -100 ppm gives about 6900.69 MHz, which is refused. At -1e6 ppm the divisor is 0,
  // and at -2e6 it is negative.
  struct Case {
    double hz, ppm;
    std::optional<double> sent;
  } cases[] = {
      {433.92e6, 0, 433.92e6},
      {50e6, 0, 50e6},
      {6900e6, 0, 6900e6},
      {49.999999e6, 0, std::nullopt},
      {10e6, 0, std::nullopt},
      {1, 0, std::nullopt},
      {6900.001e6, 0, std::nullopt},
      {100e6, 100, 100e6 / 1.0001},
      {6900e6, -100, std::nullopt},  // the correction takes it beyond the top
      {50e6, 100, std::nullopt},     // and below the bottom
      {100e6, -1000000, std::nullopt},
      {100e6, -2000000, std::nullopt},
      {100e6, NAN, std::nullopt},
      {NAN, 0, std::nullopt},
      {INFINITY, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<double> sent = frequency_to_tune(c.hz, c.ppm);
    EXPECT_EQ(sent.has_value(), c.sent.has_value()) << c.hz << " Hz, " << c.ppm << " ppm";
    if (sent && c.sent) {
      EXPECT_DOUBLE_EQ(*sent, *c.sent) << c.hz << " Hz, " << c.ppm << " ppm";
    }
  }
  // Any finite correction above -1e6 ppm is possible, 5e6 included; -1e6 and below, NaN and
  // infinities are not.
  for (const double ppm : {-999999.0, -1000.0, 0.0, 1000.0, 5e6})
    EXPECT_TRUE(correction_possible(ppm)) << ppm;
  for (const double ppm : {-1000000.0, -1e9, double(NAN), double(INFINITY), double(-INFINITY)})
    EXPECT_FALSE(correction_possible(ppm)) << ppm;
}

// Rates are compared by distance. 9 MS/s is 1 MS/s from both 10 and 8, so 10 wins for being listed
// first. 12 MS/s picks 12.5 (0.5 away) over 10 (2 away).
TEST(SettingRules, NearestRateTakesTheFirstListedOnATie) {
  const std::vector<double> rates = {20e6, 10e6, 8e6, 12.5e6};
  EXPECT_EQ(nearest_rate(rates, 9e6), 10e6);  // a tie between 10 and 8 MS/s
  EXPECT_EQ(nearest_rate(rates, 2.4e6), 8e6);
  EXPECT_EQ(nearest_rate(rates, 1e9), 20e6);
  EXPECT_EQ(nearest_rate(rates, 12e6), 12.5e6);
  EXPECT_EQ(nearest_rate(rates, 8e6), 8e6);
}

struct SplitCase {
  double db;
  GainLevels expected;
};

class OverallGain : public testing::TestWithParam<SplitCase> {};

// The LNA takes the highest step not above the gain (17 or 33 dB), and the VGA covers the rest in
// 2 dB steps rounded half up. 22.9 leaves 5.9, i.e. 2.95, giving 3. 0.9 gives 0.45, hence 0, while
// 1 gives 0.5, hence 1. Results are capped at {3, 31} (33 + 62 = 95 dB); negative input and NaN
// give {0, 0}.
TEST_P(OverallGain, FillsTheLnaFirstThenTheNearestVgaStep) {
  EXPECT_EQ(split_overall_db(GetParam().db), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Decibels, OverallGain,
                         testing::Values(SplitCase{0, {0, 0}}, SplitCase{0.9, {0, 0}},
                                         SplitCase{1, {0, 1}}, SplitCase{16.6, {0, 8}},
                                         SplitCase{17, {2, 0}}, SplitCase{22.9, {2, 3}},
                                         SplitCase{33, {3, 0}}, SplitCase{49.6, {3, 8}},
                                         SplitCase{95, {3, 31}}, SplitCase{200, {3, 31}},
                                         SplitCase{-5, {0, 0}}, SplitCase{NAN, {0, 0}}),
                         [](const testing::TestParamInfo<SplitCase>& i) {
                           // Test names may hold only letters, digits and underscores, so "22.9"
                           // becomes "22_9" and "-5" becomes "minus5".
                           char text[32];
                           std::snprintf(text, sizeof text, "%g", i.param.db);
                           std::string name;
                           for (const char* c = text; *c != '\0'; ++c) {
                             name += *c == '.'   ? std::string("_")
                                     : *c == '-' ? std::string("minus")
                                                 : std::string(1, *c);
                           }
                           return name;
                         });

// A VGA step is 2 dB, so rounding to the nearest step stays within 1 dB. Splitting a read-back
// gain again must reproduce it exactly.
TEST(GainModel, EveryOverallGainRoundTripsWithinOneDecibel) {
  for (int tenths = 0; tenths <= 950; ++tenths) {
    const double db = tenths / 10.0;
    const GainLevels levels = split_overall_db(db);
    EXPECT_LE(std::fabs(overall_db(levels) - db), 1.0) << db;
    // A gain read back and set again gives the same gain (32 dB, made as 17 + 16, reads back
    // as 33 dB and is then made as 33 + 0).
    EXPECT_EQ(overall_db(split_overall_db(overall_db(levels))), overall_db(levels)) << db;
  }
}

// norva-tcp's R820T table was placed in whole tenths of dB with integer arithmetic; the model
// in double must give the same levels for every tenth, the halfway points included.
TEST(GainModel, TenthsLandWhereTheIntegerRuleOfTheRtlTcpTablePutThem) {
  // The reference rule in integer tenths: rest is what lies above the LNA base, and (rest + 10) /
  // 20 rounds halves up. For example 22.9 dB gives rest 59, so 69/20 = 3, and 18.0 dB gives rest
  // 10, so 20/20 = 1. The range -10 to 110 dB also covers values below zero and beyond the
  // maximum.
  for (int tenths = -100; tenths <= 1100; ++tenths) {
    const int base = tenths >= 330 ? 330 : tenths >= 170 ? 170 : 0;
    const unsigned lna = tenths >= 330 ? 3 : tenths >= 170 ? 2 : 0;
    const int rest = tenths - base;
    const unsigned vga = rest <= 0 ? 0 : std::min(31, (rest + 10) / 20);
    EXPECT_EQ(split_overall_db(tenths / 10.0), (GainLevels{lna, vga})) << tenths;
  }
}

// Level 1 is worth 0 dB, like level 0. At 8.5 dB (halfway between 0 and 17) the lower step wins;
// at 25 (halfway between 17 and 33) level 2 wins. The VGA level is dB/2 rounded half up, capped at
// 31.
TEST(GainModel, StagesInDecibels) {
  EXPECT_EQ(lna_db(0), 0);
  EXPECT_EQ(lna_db(1), 0);
  EXPECT_EQ(lna_db(2), 17);
  EXPECT_EQ(lna_db(3), 33);
  EXPECT_EQ(vga_db(31), 62);
  EXPECT_EQ(kMaxOverallDb, 95);
  // Nearest LNA step, a tie to the lower gain; never level 1.
  const std::pair<double, unsigned> lna[] = {{-3, 0}, {8.4, 0},  {8.5, 0}, {8.6, 2},
                                             {25, 2}, {25.1, 3}, {40, 3}};
  for (const auto& [db, level] : lna) EXPECT_EQ(lna_level_for_db(db), level) << db;
  const std::pair<double, unsigned> vga[] = {{0.99, 0}, {1, 1}, {61, 31}, {100, 31}};
  for (const auto& [db, level] : vga) EXPECT_EQ(vga_level_for_db(db), level) << db;
}

// 32 dB splits as 17 + 15, and 15/2 = 7.5 rounds to VGA 8, which reads back as 17 + 16 = 33. Then
// 40 dB takes LNA 3, 7 dB gives 3.5, hence VGA 4, and level 99 is held as 31.
TEST(GainModel, AReceiverReadsBackTheLevelsItSet) {
  Receiver rx(std::make_unique<layertest::FakeAdapter>(), Selection{Kind::kClassic, 0});
  EXPECT_EQ(rx.levels(), (GainLevels{0, 0}));  // as open leaves them
  EXPECT_EQ(rx.set_overall_db(32), 0);
  EXPECT_EQ(rx.levels(), (GainLevels{2, 8}));
  EXPECT_EQ(overall_db(rx.levels()), 33);
  EXPECT_EQ(rx.set_lna_db(40), 0);
  EXPECT_EQ(rx.set_vga_db(7), 0);
  EXPECT_EQ(rx.levels(), (GainLevels{3, 4}));
  EXPECT_EQ(rx.set_vga_level(99), 0);  // the libraries take it as their highest level
  EXPECT_EQ(rx.levels(), (GainLevels{3, 31}));
}

// ---- Error texts ---------------------------------------------------------------------------

TEST(ErrorTexts, TheLibraryNamesItsCodesAndLibusbNamesAStreamsResult) {
  // A reference to the fake is kept before ownership moves into the Receiver, so its read count
  // can be checked afterwards.
  auto fake = std::make_unique<layertest::FakeAdapter>();
  layertest::FakeAdapter& adapter = *fake;
  Receiver classic(std::move(fake), Selection{Kind::kClassic, 0});
  EXPECT_EQ(classic.error_text(-8), "-8 (Unsuppotred parameter or mode)");
  EXPECT_EQ(classic.describe(), "classic:0");
  // Before any buffer a read's result is the library's own code ...
  EXPECT_EQ(classic.stream_result_text(-5),
            "-5 (Could not read in async mode while sync mode started)");
  // ... after the read ran, libusb's, passed through (-4: the receiver gone).
  norva::receivers::FunctionSink once([&](const float*, std::uint32_t) { classic.cancel(); });
  // The fake's read runs on this thread, and the sink's cancel on the first buffer ends it, so
  // stream returns after one delivery.
  classic.stream(once);
  EXPECT_EQ(classic.stream_result_text(-4), "-4 (LIBUSB_ERROR_NO_DEVICE)");
  EXPECT_EQ(adapter.reads(), 1);
  Receiver kestrel(std::make_unique<layertest::FakeAdapter>(), Selection{Kind::kKestrel, 1});
  // Only the number and the opening parenthesis are checked for the kestrel library's text.
  EXPECT_EQ(kestrel.error_text(-10).rfind("-10 (", 0), 0u);
  EXPECT_EQ(kestrel.describe(), "kestrel:1");
}

}  // namespace
