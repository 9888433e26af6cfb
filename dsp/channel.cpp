// The overlap-save split (channel.h): the splitter's forward transforms, shared by every
// channel, and each channel's bins, inverse transform, phase and rate.
#include "dsp/channel.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <numbers>
#include <numeric>

#include "dsp/filter_design.h"
#include "dsp/polyphase_fir.h"
#include "dsp/rate_plan.h"

namespace norva::dsp {

namespace {

static_assert(sizeof(fftwf_complex) == sizeof(Sample));

// FFTW's planner is not thread-safe (only running a plan is): every plan is made and
// destroyed under this lock, since channels are made on any thread. A host that loads the
// SoapySDR module may plan with FFTW on threads of its own (GNU Radio does): FFTW is told
// once, before the first plan, to serialise its planner for every caller in the process.
std::mutex& planner_lock() {
  static std::mutex lock;
  static std::once_flag once;
  std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
  return lock;
}

fftwf_complex* as_fftw(Sample* p) { return reinterpret_cast<fftwf_complex*>(p); }

// An FFTW-aligned array of complex samples.
struct AlignedSamples {
  AlignedSamples() = default;
  explicit AlignedSamples(std::size_t n) { resize(n); }
  ~AlignedSamples() { fftwf_free(data); }
  AlignedSamples(const AlignedSamples&) = delete;
  AlignedSamples& operator=(const AlignedSamples&) = delete;
  void resize(std::size_t n) {
    auto* p = reinterpret_cast<Sample*>(fftwf_alloc_complex(n));
    if (!p) throw std::bad_alloc();
    fftwf_free(data);
    data = p;
    size = n;
    std::fill(data, data + n, Sample{});
  }
  Sample* data = nullptr;
  std::size_t size = 0;
};

// A transform of `n` points in `direction` from one array into another (out of place: FFTW's
// in-place plans copy through buffers), planned on `from` and `to` (which any later arrays
// of the same alignment may replace).
struct Plan {
  Plan(std::size_t n, int direction, Sample* from, Sample* to) {
    std::lock_guard lock(planner_lock());
    plan = fftwf_plan_dft_1d(static_cast<int>(n), as_fftw(from), as_fftw(to), direction,
                             FFTW_ESTIMATE);
    if (!plan) throw std::bad_alloc();
  }
  ~Plan() {
    std::lock_guard lock(planner_lock());
    fftwf_destroy_plan(plan);
  }
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;
  void run(Sample* from, Sample* to) const { fftwf_execute_dft(plan, as_fftw(from), as_fftw(to)); }
  fftwf_plan plan;
};

// The channel filter's taps at the receiver rate: odd in number (centred on a sample, so its
// response is real) and at most the overlap plus one. The band it passes and stops is widened
// and narrowed by half a bin each side: the filter is centred on the channel's nearest bin,
// up to half a bin from the channel's centre.
std::size_t channel_filter_taps(double receiver_rate, double bin, double rate) {
  const double transition = (kStopbandFraction - kPassbandFraction) * rate - bin;
  if (!(transition > 0)) return SIZE_MAX;
  return kaiser_length(transition / receiver_rate, kDesignStopbandDb) | 1;
}

// The splitter's transform size: the smallest power of two (at least 4096) whose overlap, an
// eighth of it, holds the filter of the narrowest channel a client may ask for.
std::size_t transform_size(double receiver_rate) {
  std::size_t n = 4096;
  while (n < (std::size_t{1} << 22)) {
    const std::size_t taps =
        channel_filter_taps(receiver_rate, receiver_rate / static_cast<double>(n), kMinClientRate);
    if (taps != SIZE_MAX && taps - 1 <= n / 8) break;
    n *= 2;
  }
  return n;
}

// Sizes FFTW transforms fast without measuring its plans (FFTW_ESTIMATE): 2^a times 1, 3, 5
// or 15 (higher powers of 3 and 5 run markedly slower, 6912 = 2^8 27 taking nearly twice the
// time of 7680 = 2^9 15).
bool smooth(std::size_t n) {
  while (n % 2 == 0) n /= 2;
  return n == 1 || n == 3 || n == 5 || n == 15;
}

// The intermediate rate as a multiple of the channel's rate, at least: room above the
// channel's band for the resampler's transition (its filter short, about a dozen taps per
// output), against the size of the inverse transform.
constexpr double kIntermediateFactor = 1.4;
// Phases of the resampler where the exact ratio has too many: an output's time is off by at
// most 1/8192 of an intermediate sample, an error more than 75 dB below a tone at 0.4 x rate.
constexpr unsigned kChannelPhases = 4096;

std::int64_t wrap(std::int64_t i, std::int64_t n) {
  i %= n;
  return i < 0 ? i + n : i;
}

}  // namespace

// ---- splitter ----

struct ChannelSplitter::Transform {
  explicit Transform(std::size_t n)
      : segment(n), spectra(n), plan(n, FFTW_FORWARD, segment.data, spectra.data) {}
  AlignedSamples segment;  // one segment's samples
  AlignedSamples spectra;  // the segments' spectra, fft_size() apart
  Plan plan;
};

ChannelSplitter::ChannelSplitter(double receiver_rate)
    : receiver_rate_(receiver_rate),
      size_(transform_size(receiver_rate)),
      overlap_(size_ / 8),
      transform_(std::make_unique<Transform>(size_)),
      // The first segment starts an overlap before the first sample: its outputs are the
      // first samples' (the overlap's are dropped), so outputs follow the input from the start.
      pending_(overlap_) {}

ChannelSplitter::~ChannelSplitter() = default;

void ChannelSplitter::push(std::span<const Sample> in) {
  block_ = in;
  pushed_ += in.size();
  // The samples of the segments the last push completed are no longer needed (their spectra
  // were made from them, or no channel asked for them).
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed_));
  pending_.insert(pending_.end(), in.begin(), in.end());
  const std::size_t n = size_;
  segments_ = pending_.size() >= n ? (pending_.size() - n) / hop() + 1 : 0;
  transformed_ = segments_ == 0;
  if (transform_->spectra.size < segments_ * n) transform_->spectra.resize(segments_ * n);
  consumed_ = segments_ * hop();
}

std::span<const Sample> ChannelSplitter::spectra() const {
  if (!transformed_) {
    auto& t = *transform_;
    for (std::size_t s = 0; s < segments_; ++s) {
      std::memcpy(t.segment.data, pending_.data() + s * hop(), size_ * sizeof(Sample));
      t.plan.run(t.segment.data, t.spectra.data + s * size_);
    }
    transformed_ = true;
  }
  return {transform_->spectra.data, segments_ * size_};
}

// ---- channel ----

struct Channel::State {
  State(const ChannelSplitter& splitter, std::uint32_t rate);

  std::size_t n, inverse;   // forward and inverse transform sizes
  std::size_t first, kept;  // the kept outputs of an inverse transform
  double receiver_rate, bin;
  std::vector<float> response;  // the filter's response at the inverse's bins, scaled 1/n
  AlignedSamples bins, work;    // the inverse transform's input and output
  Plan plan;
  std::unique_ptr<PolyphaseFir> resampler;
  std::vector<Sample> between;  // intermediate-rate samples of one extract()

  // The centre: bin `k` and `residual` Hz beyond it; the residual's rotation per kept output.
  std::int64_t k = 0;
  std::vector<Sample> fine;
  // The phase (cycles) the channel's oscillator has at the next segment's first kept output.
  double phase = 0;

  void place(double offset_hz);
};

namespace {

std::size_t inverse_size_for(std::size_t n, double receiver_rate, double rate) {
  // A multiple of 16 (the overlap's half and the hop then hold whole outputs), smooth, at
  // least the factor above the channel's rate; at most the forward size.
  std::size_t m = 16;
  while (m < n && (static_cast<double>(m) * receiver_rate / static_cast<double>(n) <
                       kIntermediateFactor * rate ||
                   !smooth(m / 16)))
    m += 16;
  return std::min(m, n);
}

// The channel filter's response at bins -inverse/2 .. inverse/2 - 1 of an n-point transform,
// in the inverse transform's order, scaled by 1/n (the inverse transform does not scale).
std::vector<float> filter_response(std::size_t n, std::size_t inverse, std::size_t overlap,
                                   double receiver_rate, double rate) {
  const double bin = receiver_rate / static_cast<double>(n);
  std::size_t taps = std::min(channel_filter_taps(receiver_rate, bin, rate), overlap + 1);
  const double pass = kPassbandFraction * rate + 0.5 * bin;
  const double stop = kStopbandFraction * rate - 0.5 * bin;
  const auto h = kaiser_lowpass(taps, 0.5 * (pass + stop) / receiver_rate, kDesignStopbandDb);
  const std::size_t half = taps / 2;  // h[half] is the centre
  std::vector<double> cosine(n);
  for (std::size_t i = 0; i < n; ++i)
    cosine[i] = std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
  std::vector<float> response(inverse);
  const auto ni = static_cast<std::int64_t>(n);
  for (std::size_t i = 0; i < inverse; ++i) {
    const std::int64_t j = i < inverse / 2
                               ? static_cast<std::int64_t>(i)
                               : static_cast<std::int64_t>(i) - static_cast<std::int64_t>(inverse);
    double sum = h[half];
    for (std::size_t t = 1; t <= half; ++t)
      sum += 2.0 * h[half + t] *
             cosine[static_cast<std::size_t>(wrap(j * static_cast<std::int64_t>(t), ni))];
    response[i] = static_cast<float>(sum / static_cast<double>(n));
  }
  return response;
}

}  // namespace

Channel::State::State(const ChannelSplitter& splitter, std::uint32_t rate)
    : n(splitter.fft_size()),
      inverse(inverse_size_for(n, splitter.receiver_rate(), rate)),
      first(splitter.overlap() / 2 * inverse / n),
      kept(splitter.hop() * inverse / n),
      receiver_rate(splitter.receiver_rate()),
      bin(receiver_rate / static_cast<double>(n)),
      response(filter_response(n, inverse, splitter.overlap(), receiver_rate, rate)),
      bins(inverse),
      work(inverse),
      plan(inverse, FFTW_BACKWARD, bins.data, work.data) {
  // From the intermediate rate, receiver_rate * inverse / n, to the channel's: the exact
  // ratio rate * n / (receiver_rate * inverse).
  const double from = receiver_rate * static_cast<double>(inverse) / static_cast<double>(n);
  const auto in = static_cast<std::uint64_t>(std::llround(receiver_rate));
  std::uint64_t up = std::uint64_t{rate} * n, down = in * inverse;
  const std::uint64_t g = std::gcd(up, down);
  up /= g;
  down /= g;
  // What of the intermediate band is not already stopped by the channel filter lies within
  // 0.5 x rate and a bin of the centre; its images start that far below the intermediate rate.
  const double pass = kPassbandFraction * rate;
  double stop = from - kStopbandFraction * rate - bin;
  if (stop <= pass) stop = pass + (kStopbandFraction - kPassbandFraction) * rate;
  const unsigned phases = up <= kChannelPhases ? static_cast<unsigned>(up) : kChannelPhases;
  resampler = std::make_unique<PolyphaseFir>(phases, up, down,
                                             polyphase_prototype(from, phases, pass, stop));
}

void Channel::State::place(double offset_hz) {
  k = std::llround(offset_hz / bin);
  const double residual = offset_hz - static_cast<double>(k) * bin;
  // Output q of a segment's kept ones stands q * n / inverse receiver samples after the first.
  fine.resize(kept);
  const double step =
      -residual * static_cast<double>(n) / (static_cast<double>(inverse) * receiver_rate);
  for (std::size_t q = 0; q < kept; ++q) {
    double cycles = step * static_cast<double>(q);
    cycles -= std::floor(cycles);
    const double angle = 2.0 * std::numbers::pi * cycles;
    fine[q] = Sample(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)));
  }
}

Channel::Channel(const ChannelSplitter& splitter, double offset_hz, std::uint32_t rate)
    : splitter_(splitter),
      offset_hz_(offset_hz),
      rate_(rate),
      state_(std::make_unique<State>(splitter, rate)) {
  state_->place(offset_hz);
}

Channel::~Channel() = default;

bool Channel::inside_band() const {
  return std::fabs(offset_hz_) + rate_ / 2.0 <= splitter_.receiver_rate() / 2.0;
}

double Channel::intermediate_rate() const {
  return state_->receiver_rate * static_cast<double>(state_->inverse) /
         static_cast<double>(state_->n);
}

std::size_t Channel::inverse_size() const { return state_->inverse; }

void Channel::set_offset(double offset_hz) {
  offset_hz_ = offset_hz;
  state_->place(offset_hz);
}

void Channel::extract(std::vector<Sample>& out) {
  auto& s = *state_;
  const std::size_t segments = splitter_.segments();
  if (segments == 0) return;
  const Sample* spectra = splitter_.spectra().data();
  const auto n = static_cast<std::int64_t>(s.n);
  const std::size_t half = s.inverse / 2;
  s.between.resize(segments * s.kept);
  Sample* between = s.between.data();
  // The oscillator's advance over one hop at this offset, and the phase the bin rotation
  // leaves at a segment's first kept output (k bins over half the overlap).
  double advance = -offset_hz_ * static_cast<double>(splitter_.hop()) / s.receiver_rate;
  advance -= std::floor(advance);
  double rotation =
      static_cast<double>(wrap(s.k * static_cast<std::int64_t>(splitter_.overlap() / 2), n)) /
      static_cast<double>(n);
  for (std::size_t seg = 0; seg < segments; ++seg) {
    const Sample* x = spectra + seg * s.n;
    // Bins k .. k + half - 1 into the inverse's first half, k - half .. k - 1 into its second,
    // each run in at most two pieces where it wraps around the forward transform's end.
    auto copy = [&](std::int64_t from_bin, std::size_t to, std::size_t count) {
      std::size_t b = static_cast<std::size_t>(wrap(from_bin, n));
      while (count > 0) {
        const std::size_t run = std::min(count, s.n - b);
        const float* h = s.response.data() + to;
        Sample* w = s.bins.data + to;
        for (std::size_t i = 0; i < run; ++i) {
          w[i] = Sample(x[b + i].real() * h[i], x[b + i].imag() * h[i]);
        }
        to += run;
        count -= run;
        b = 0;
      }
    };
    copy(s.k, 0, half);
    copy(s.k - static_cast<std::int64_t>(half), half, s.inverse - half);
    s.plan.run(s.bins.data, s.work.data);

    double cycles = s.phase + rotation;
    cycles -= std::floor(cycles);
    const double angle = 2.0 * std::numbers::pi * cycles;
    const float cr = static_cast<float>(std::cos(angle)), ci = static_cast<float>(std::sin(angle));
    const Sample* z = s.work.data + s.first;
    const Sample* f = s.fine.data();
    for (std::size_t q = 0; q < s.kept; ++q) {
      // (z * c) * fine, written out: the compiler's complex product checks for NaN.
      const float ar = z[q].real() * cr - z[q].imag() * ci;
      const float ai = z[q].real() * ci + z[q].imag() * cr;
      between[q] = Sample(ar * f[q].real() - ai * f[q].imag(), ar * f[q].imag() + ai * f[q].real());
    }
    between += s.kept;
    s.phase += advance;
    s.phase -= std::floor(s.phase);
  }
  s.resampler->process(s.between, out);
}

}  // namespace norva::dsp
