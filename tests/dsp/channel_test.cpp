// The shared split measured: a channel's filter goals at offsets on and off the bin grid,
// negative ones and at the band's edges; its levels against the plain reference channel;
// several channels on one splitter, each with its own tone and the others' at least 60 dB
// down; a tone's phase through blocks of odd sizes and through moves of the centre; the
// exact output rate over a long run; channels outside the band.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "dsp/channel.h"

namespace norva::dsp {
namespace {

constexpr double kReceiverRate = 8e6;
constexpr double kAmplitude = 0.5;

struct Tone {
  double hz;
  double amplitude = kAmplitude;
};

// e^(2 pi i cycles n) for n = 0, 1, ...: a rotation per step, set exactly every 1024 steps.
class Oscillator {
 public:
  explicit Oscillator(double cycles, std::uint64_t start = 0) : cycles_(cycles), n_(start) {}
  std::complex<double> next() {
    if ((n_ & 1023) == 0 || !started_) {
      value_ = exact(n_);
      step_ = exact(1);
      started_ = true;
    }
    const auto v = value_;
    value_ *= step_;
    ++n_;
    return v;
  }

 private:
  std::complex<double> exact(std::uint64_t n) const {
    const double c = std::fmod(cycles_ * static_cast<double>(n), 1.0);
    return std::polar(1.0, 2 * std::numbers::pi * c);
  }
  double cycles_;
  std::uint64_t n_;
  bool started_ = false;
  std::complex<double> value_, step_;
};

// Consecutive receiver samples of a sum of tones, from sample `start` on.
std::vector<Sample> tones(std::span<const Tone> list, std::uint64_t start, std::size_t count) {
  std::vector<Sample> out(count);
  for (const Tone& t : list) {
    Oscillator osc(t.hz / kReceiverRate, start);
    for (auto& v : out) v += Sample(t.amplitude * osc.next());
  }
  return out;
}

// Block sizes of no pattern: odd, small and large.
std::size_t next_piece(std::size_t piece) { return piece * 3 % 65521 + 1; }

// Runs `total` receiver samples of `list` through a channel of type C in uneven blocks.
template <typename C>
std::vector<Sample> run(double offset, std::uint32_t rate, std::span<const Tone> list,
                        std::size_t total = std::size_t{1} << 19) {
  ChannelSplitter splitter(kReceiverRate);
  C channel(splitter, offset, rate);
  const auto in = tones(list, 0, total);
  std::vector<Sample> out;
  for (std::size_t at = 0, piece = 4093; at < total; at += piece, piece = next_piece(piece)) {
    splitter.push(std::span(in).subspan(at, std::min(piece, total - at)));
    channel.extract(out);
  }
  return out;
}

// The settled part (the filters' start cut off).
std::span<const Sample> settled(const std::vector<Sample>& y) {
  return std::span(y).subspan(y.size() / 4);
}

// The complex amplitude of the tone at `cycles` per sample in `y`.
std::complex<double> tone_in(std::span<const Sample> y, double cycles) {
  std::complex<double> sum = 0;
  Oscillator osc(-cycles);
  for (auto v : y) sum += std::complex<double>(v) * osc.next();
  return sum / static_cast<double>(y.size());
}

double amplitude_at(std::span<const Sample> y, double cycles) {
  return std::abs(tone_in(y, cycles));
}

double rms(std::span<const Sample> y) {
  double sum = 0;
  for (auto v : y) sum += std::norm(std::complex<double>(v));
  return std::sqrt(sum / static_cast<double>(y.size()));
}

double db(double ratio) { return 20 * std::log10(ratio); }

// ---- filter goals over a table of rates, offsets and tones ----

struct Placement {
  std::uint32_t rate;
  double offset;
};

std::vector<Placement> placements() {
  std::vector<Placement> list;
  for (std::uint32_t rate : {225001u, 250000u, 1024000u, 2400000u, 3200000u}) {
    const double edge = kReceiverRate / 2 - rate / 2.0;
    for (double offset : {0.0, 1234567.89, -2345678.9, edge, -edge}) list.push_back({rate, offset});
  }
  return list;
}

std::string placement_name(const testing::TestParamInfo<Placement>& info) {
  const auto o = static_cast<long long>(std::llround(info.param.offset));
  return "rate" + std::to_string(info.param.rate) + "_offset" + (o < 0 ? "minus" : "") +
         std::to_string(std::llabs(o));
}

class FilterGoals : public testing::TestWithParam<Placement> {};

TEST_P(FilterGoals, PassbandFlatAndStopbandSixtyDecibelsDown) {
  const auto [rate, offset] = GetParam();
  ChannelSplitter probe(kReceiverRate);
  EXPECT_TRUE(Channel(probe, offset, rate).inside_band());
  // Tones relative to the channel's centre, as fractions of its rate; those the receiver's
  // band does not hold are left out.
  for (double fraction : {0.0, 0.4, -0.4, 0.17, 0.5, -0.5, 0.62, -0.8, 1.0, -2.5}) {
    const double hz = offset + fraction * rate;
    if (std::fabs(hz) > 0.49 * kReceiverRate) continue;
    SCOPED_TRACE("tone at " + std::to_string(fraction) + " x rate");
    const Tone list[] = {{hz}};
    const auto y = run<Channel>(offset, rate, list);
    const auto s = settled(y);
    if (std::fabs(fraction) <= 0.4) {
      const double level = db(amplitude_at(s, fraction) / kAmplitude);
      EXPECT_LE(std::fabs(level), 0.5) << level << " dB";
    } else {
      const double level = db(rms(s) / kAmplitude);
      EXPECT_LE(level, -60.0) << level << " dB";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Channels, FilterGoals, testing::ValuesIn(placements()), placement_name);

// The fast channel and the plain one agree on every tone's level: within 0.2 dB in the
// passband, both at least 60 dB down beyond 0.5 x rate.
TEST(ChannelAgainstReference, SameLevelsForTonesInAndOutOfTheBand) {
  for (std::uint32_t rate : {250000u, 2400000u}) {
    const double offset = -1500123.4;
    for (double fraction : {0.0, 0.33, -0.4, 0.55, -1.7}) {
      SCOPED_TRACE(std::to_string(rate) + " S/s, tone at " + std::to_string(fraction));
      const Tone list[] = {{offset + fraction * rate}};
      const auto fast = run<Channel>(offset, rate, list);
      const auto plain = run<reference::Channel>(offset, rate, list);
      // Equal lengths within the filters' different delays.
      EXPECT_NEAR(static_cast<double>(fast.size()), static_cast<double>(plain.size()),
                  0.02 * static_cast<double>(plain.size()));
      if (std::fabs(fraction) <= 0.4) {
        const double a = amplitude_at(settled(fast), fraction);
        const double b = amplitude_at(settled(plain), fraction);
        EXPECT_NEAR(db(a / b), 0.0, 0.2);
      } else {
        EXPECT_LE(db(rms(settled(fast)) / kAmplitude), -60.0);
        EXPECT_LE(db(rms(settled(plain)) / kAmplitude), -60.0);
      }
    }
  }
}

// ---- several channels on one splitter ----

// Three channels of different rates, each with a tone near its centre: each finds its own at
// the right frequency and level; what is left once that tone is taken out (the others'
// tones) is at least 60 dB below it.
TEST(SharedSplitter, EachChannelHasItsToneAndTheOthersSixtyDecibelsDown) {
  struct Client {
    double offset;
    std::uint32_t rate;
    double tone;  // Hz from the channel's centre
  };
  const Client clients[] = {{-2000000.0, 2400000, 150000.0},
                            {433920.5, 250000, -31000.0},
                            {1700000.25, 1024000, 200000.0}};
  std::vector<Tone> list;
  for (const auto& c : clients) list.push_back({c.offset + c.tone});

  ChannelSplitter splitter(kReceiverRate);
  std::vector<std::unique_ptr<Channel>> channels;
  for (const auto& c : clients)
    channels.push_back(std::make_unique<Channel>(splitter, c.offset, c.rate));
  const std::size_t total = std::size_t{1} << 20;
  const auto in = tones(list, 0, total);
  std::vector<std::vector<Sample>> out(std::size(clients));
  for (std::size_t at = 0, piece = 777; at < total; at += piece, piece = next_piece(piece)) {
    splitter.push(std::span(in).subspan(at, std::min(piece, total - at)));
    // In another order each time: the order does not matter.
    for (std::size_t i = 0; i < channels.size(); ++i) {
      const std::size_t c = (i + at) % channels.size();
      channels[c]->extract(out[c]);
    }
  }
  for (std::size_t c = 0; c < std::size(clients); ++c) {
    SCOPED_TRACE("channel " + std::to_string(c));
    const auto s = settled(out[c]);
    const double cycles = clients[c].tone / clients[c].rate;
    // The tone's complex amplitude, then the rest with it taken out.
    const std::complex<double> a = tone_in(s, cycles);
    EXPECT_NEAR(db(std::abs(a) / kAmplitude), 0.0, 0.5);
    double rest = 0;
    Oscillator osc(cycles);
    for (auto v : s) rest += std::norm(std::complex<double>(v) - a * osc.next());
    EXPECT_LE(db(std::sqrt(rest / static_cast<double>(s.size())) / kAmplitude), -60.0);
  }
}

// ---- phase continuity ----

// Checks each phase step between consecutive outputs of `y` (cycles) against [lo, hi] within
// `tolerance`; the first `loose` steps, where the output's filter blends the centre's move,
// may overshoot the range by a quarter of its width more. Counts the steps out of range and
// keeps the amplitude's range (outside those first steps).
struct PhaseCheck {
  int bad_steps = 0;
  double min_amplitude = 1e9, max_amplitude = 0;
};

void check_phase(std::span<const Sample> y, double lo, double hi, std::size_t loose,
                 PhaseCheck& c) {
  constexpr double tolerance = 1e-3;
  for (std::size_t n = 1; n < y.size(); ++n) {
    const double step =
        std::arg(std::complex<double>(y[n]) * std::conj(std::complex<double>(y[n - 1]))) /
        (2 * std::numbers::pi);
    const double allowed = tolerance + (n <= loose ? 0.25 * (hi - lo) : 0.0);
    if (step < lo - allowed || step > hi + allowed) {
      if (c.bad_steps++ < 5) ADD_FAILURE() << "step " << step << " at " << n << " of " << y.size();
    }
    if (n <= loose) continue;
    c.min_amplitude = std::min(c.min_amplitude, static_cast<double>(std::abs(y[n])));
    c.max_amplitude = std::max(c.max_amplitude, static_cast<double>(std::abs(y[n])));
  }
}

// A tone through blocks of odd sizes, the channel's centre moved now and then (across bins,
// by fractions of a bin, to negative offsets): every output follows the one before by the
// tone's phase step at the centre before or after the move (blended over a few outputs),
// with its level held. A gap, a repeated stretch or a phase jump anywhere shows as a step
// outside that range.
TEST(ChannelPhase, ContinuousThroughOddBlocksAndMovesOfTheCentre) {
  struct Case {
    std::uint32_t rate;
    double tone;
  };
  for (const auto [rate, tone] : {Case{250000, 610000.0}, Case{2400000, -2123456.5}}) {
    SCOPED_TRACE(std::to_string(rate) + " S/s");
    // The tone stays inside the channel's passband: from -0.3 to 0.35 x rate off its centre.
    std::vector<double> offsets;
    for (double d : {-0.04, 0.2, -0.12, 0.005, 0.12, -0.3, 0.35, -0.002})
      offsets.push_back(tone + d * rate);
    ChannelSplitter splitter(kReceiverRate);
    Channel channel(splitter, offsets[0], rate);
    std::vector<Sample> out;
    std::uint64_t at = 0;
    std::size_t piece = 1;
    PhaseCheck check;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
      const std::size_t before = out.size();
      for (const std::uint64_t end = at + 300000; at < end;
           at += piece, piece = next_piece(piece) % 30011) {
        const Tone list[] = {{tone}};
        splitter.push(tones(list, at, piece));
        channel.extract(out);
      }
      const double was = (tone - offsets[i == 0 ? 0 : i - 1]) / rate;
      const double now = (tone - offsets[i]) / rate;
      // The first time from the settled half on; after a move from the last output before it.
      const std::size_t from = i == 0 ? out.size() / 2 : before - 1;
      check_phase(std::span(out).subspan(from), std::min(was, now), std::max(was, now), 8, check);
      if (i + 1 < offsets.size()) channel.set_offset(offsets[i + 1]);
    }
    EXPECT_EQ(check.bad_steps, 0);
    EXPECT_NEAR(db(check.min_amplitude / kAmplitude), 0.0, 0.5);
    EXPECT_NEAR(db(check.max_amplitude / kAmplitude), 0.0, 0.5);
  }
}

// ---- output rate ----

// Over a long run in odd blocks, the samples out follow the samples in exactly at the ratio
// of the rates: between two whole hops of the splitter, a settled one and one about eight
// million receiver samples later, the count is the rate's share within one sample (an error
// of a part per million would be several).
TEST(ChannelRate, ExactOverALongRun) {
  for (std::uint32_t rate : {225001u, 250000u, 1000003u, 2400000u, 3200000u}) {
    SCOPED_TRACE(std::to_string(rate) + " S/s");
    ChannelSplitter splitter(kReceiverRate);
    Channel channel(splitter, -123456.7, rate);
    const std::uint64_t start = 70 * splitter.hop(), end = start + 585 * splitter.hop();
    std::vector<Sample> in(65521), out;
    std::uint64_t at = 0, produced = 0, produced_at_start = 0;
    for (std::size_t piece = 4093; at < end; piece = next_piece(piece)) {
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(piece, (at < start ? start : end) - at));
      splitter.push(std::span(in).first(n));
      out.clear();
      channel.extract(out);
      produced += out.size();
      at += n;
      if (at == start) produced_at_start = produced;
    }
    const double expected = static_cast<double>(end - start) * rate / kReceiverRate;
    EXPECT_NEAR(static_cast<double>(produced - produced_at_start), expected, 1.0);
  }
}

// A channel partly or wholly outside the band says so and still delivers its samples, at
// its rate, from whatever the transform holds there; moved back inside, it is inside again.
TEST(ChannelOutsideTheBand, SaysSoAndKeepsItsRate) {
  ChannelSplitter splitter(kReceiverRate);
  const std::uint32_t rate = 2400000;
  Channel channel(splitter, 0.0, rate);
  std::vector<Sample> in(100003), out;
  std::uint64_t pushed = 0;
  for (double offset : {3.0e6, -2.9e6, 8.0e6, -1.0e9, 2.5e10, 1.0e6}) {
    channel.set_offset(offset);
    EXPECT_EQ(channel.inside_band(), std::fabs(offset) + rate / 2.0 <= kReceiverRate / 2) << offset;
    for (int i = 0; i < 5; ++i) {
      splitter.push(in);
      pushed += in.size();
      channel.extract(out);
    }
  }
  EXPECT_NEAR(static_cast<double>(out.size()), static_cast<double>(pushed) * rate / kReceiverRate,
              static_cast<double>(splitter.hop()) * rate / kReceiverRate + 64);
  for (auto v : out) ASSERT_TRUE(std::isfinite(v.real()) && std::isfinite(v.imag()));
}

}  // namespace
}  // namespace norva::dsp
