// The client's settings against the receiver's rules, over the layer's library stand-in: a
// frequency outside the tuning range (after the correction) or a correction that makes no
// sense is refused and the last good one kept, a failed setting is never logged as done, and
// a rate the receiver does not take is never recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "fake_adapter.h"
#include "receivers/receiver.h"
#include "tools/tcp/block_queue.h"
#include "tools/tcp/command_handler.h"
#include "tools/tcp/sample_pipeline.h"
#include "tools/tcp/tcp_options.h"

namespace norva::tcp {
namespace {

using layertest::FakeAdapter;
using norva::receivers::Kind;

// kStartRate is also what the parser gives when no -s is passed; the "1.2G" option case expects
// it.
constexpr std::uint32_t kStartHz = 100000000;
constexpr std::uint32_t kStartRate = 2048000;

// A kestrel receiver over the stand-in, listing three rates.
std::unique_ptr<Receiver> fake_kestrel(FakeAdapter*& fake) {
  auto owned = std::make_unique<FakeAdapter>();
  fake = owned.get();
  fake->set_rates({2.5e6, 10e6, 20e6});
  return std::make_unique<Receiver>(std::move(owned),
                                    norva::receivers::Selection{Kind::kKestrel, 0});
}

// Members are built in declaration order, and that order is needed. `fake` is set while `receiver`
// is built, `queue` precedes `pipeline`, and `buffer` and `size` exist before open_memstream
// writes to them. `log` exists before `shared` and `handler` are given it.
struct Handler {
  ~Handler() {
    std::fclose(log);
    std::free(buffer);  // the memory stream's buffer is the caller's to free
  }
  // The log so far, emptied.
  std::string take_log() {
    // The first flush brings `buffer` and `size` up to date. The rewind and second flush bring
    // `size` back to zero, so the next call returns only what was written after this one.
    std::fflush(log);
    std::string text(buffer, size);
    std::rewind(log);
    std::fflush(log);
    return text;
  }

  FakeAdapter* fake = nullptr;
  std::unique_ptr<Receiver> receiver = fake_kestrel(fake);
  BlockQueue queue{4, 32768};
  SamplePipeline pipeline{queue};
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* log = open_memstream(&buffer, &size);
  // The handler gets the connection that `shared` returns when the pipeline is attached.
  SharedReceiver shared{*receiver, {}, log};
  CommandHandler handler{shared, shared.attach(pipeline), pipeline, log};
};

// An unset `hz` or `ppm` means that setting is not part of the request.
struct TuneCase {
  const char* name;
  std::optional<std::uint32_t> hz;
  std::optional<std::int32_t> ppm;
  double tuned_hz;     // what the receiver is at afterwards
  const char* logged;  // a part of the log
  int lines;           // lines logged
};

class Tuning : public testing::TestWithParam<TuneCase> {};

TEST_P(Tuning, OutOfRangeOrSenselessIsRefusedAndTheLastGoodKept) {
  Handler h;
  std::string refusal;
  // The log of the start is thrown away, so `lines` counts only what apply() writes.
  ASSERT_TRUE(h.handler.start({kStartHz, kStartRate}, refusal)) << refusal;
  ASSERT_EQ(h.fake->frequency(), kStartHz);
  h.take_log();
  PendingSettings s;
  s.frequency_hz = GetParam().hz;
  s.ppm = GetParam().ppm;
  h.handler.apply(s);
  EXPECT_DOUBLE_EQ(h.fake->frequency(), GetParam().tuned_hz);
  const std::string log = h.take_log();
  EXPECT_NE(log.find(GetParam().logged), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), GetParam().lines) << log;
}

// The receiver is set to hz / (1 + ppm·1e-6). At -1000000 ppm the divisor is 0, and beyond it the
// divisor is negative, so both are refused. Here 50 MHz at 1000 ppm comes to about 49.95 MHz, is
// refused, and is logged under the requested value. At 100 ppm the receiver goes to about 99990001
// Hz, with one line for the correction and one for the retune.
INSTANTIATE_TEST_SUITE_P(
    Kestrel, Tuning,
    testing::Values(
        TuneCase{"InRange", 433920000, {}, 433920000, "norva-tcp: frequency 433920000 Hz\n", 1},
        TuneCase{"OneHz", 1, {}, kStartHz, "frequency 1 Hz refused", 1},
        TuneCase{"TenMHz", 10000000, {}, kStartHz, "frequency 10000000 Hz refused", 1},
        TuneCase{"MinusOneMillionPpm",
                 {},
                 -1000000,
                 kStartHz,
                 "frequency correction -1000000 ppm refused",
                 1},
        TuneCase{"BeyondMinusOneMillionPpm",
                 {},
                 -2000000,
                 kStartHz,
                 "frequency correction -2000000 ppm refused",
                 1},
        TuneCase{"CorrectionLeavesTheRange", 50000000, 1000, kStartHz,
                 "frequency 50000000 Hz refused", 1},
        TuneCase{"Correction",
                 {},
                 100,
                 100000000 / (1 + 100e-6),
                 "norva-tcp: frequency correction 100 ppm\n",
                 2}),
    [](const testing::TestParamInfo<TuneCase>& i) { return i.param.name; });

TEST(CommandHandler, FailedSettingsAreNeverLoggedAsDoneAndAFailedRateRefusesTheClient) {
  Handler h;
  h.fake->fail_settings(-5);
  std::string refusal;
  EXPECT_FALSE(h.handler.start({kStartHz, kStartRate}, refusal));
  EXPECT_NE(refusal.find("the receiver did not take 10000000 S/s: -5"), std::string::npos)
      << refusal;
  const std::string log = h.take_log();
  EXPECT_NE(log.find("setting the frequency failed: -5"), std::string::npos) << log;
  EXPECT_EQ(log.find("norva-tcp: frequency "), std::string::npos) << log;
  EXPECT_EQ(log.find(" S/s (receiver at"), std::string::npos) << log;
  EXPECT_EQ(h.fake->rate(), 0);
}

struct OptionCase {
  std::vector<std::string> args;
  std::uint32_t rate, hz;
};

class TcpSuffixes : public testing::TestWithParam<OptionCase> {};

TEST_P(TcpSuffixes, RateAndFrequencyTakeKMG) {
  const ParseResult parsed = parse_tcp_options(GetParam().args);
  ASSERT_TRUE(std::holds_alternative<TcpOptions>(parsed));
  EXPECT_EQ(std::get<TcpOptions>(parsed).stream.sample_rate, GetParam().rate);
  EXPECT_EQ(std::get<TcpOptions>(parsed).stream.frequency_hz, GetParam().hz);
}

// k, M and G scale a decimal value, and an exponent is also taken, as long as the result is whole.
INSTANTIATE_TEST_SUITE_P(
    Options, TcpSuffixes,
    testing::Values(OptionCase{{"-s", "2.4M", "-f", "10M"}, 2400000, 10000000},
                    OptionCase{{"-s", "1024k", "-f", "433.92M"}, 1024000, 433920000},
                    OptionCase{{"-f", "1.2G"}, kStartRate, 1200000000},
                    OptionCase{{"-s", "2.4e6", "-f", "100000000"}, 2400000, 100000000}));

// "1.5" leaves a fraction of a hertz, "5G" exceeds what a uint32_t holds, and "10X" has no known
// suffix. "2.4k" and "4M" are whole but are still refused.
TEST(TcpOptions, FractionsAndOutOfRangeValuesStayRefused) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-s", "2.4k"}, {"-s", "4M"}, {"-f", "5G"}, {"-f", "1.5"}, {"-f", "10X"}}) {
    EXPECT_TRUE(std::holds_alternative<UsageError>(parse_tcp_options(args))) << args[1];
  }
}

}  // namespace
}  // namespace norva::tcp
