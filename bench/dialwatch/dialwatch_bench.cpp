// Speed of the dialwatch decoder on generated 48000 S/s audio, as a multiple of real time on
// one core, next to the plain one-frequency-at-a-time scalar Goertzel evaluation of the same
// blocks. Also checks that both give identical records and bit-identical powers.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "audio_frames.h"
#include "decoder/decoder.h"
#include "decoder/detector_context.h"
#include "decoder/goertzel.h"
#include "decoder/records.h"
#include "signal_gen.h"

namespace {

// Used as the rate of the generated audio, the rate given to DetectorContext and the rate of each
// plain Goertzel evaluation, so all three agree.
constexpr double kRate = 48000.0;
// 480 samples is 10 ms at 48000 S/s; 20 s of audio makes 2000 frames, and a tail shorter than this
// becomes a shorter last frame.
constexpr std::size_t kFrameSamples = 480;

struct Kind {
  const char* name;
  testaudio::Samples samples;
};

// One decoder run: its CPU seconds and the whole text its sink collected, which main compares
// between the bank and reference modes.
struct Run {
  double seconds;
  std::string output;
};

// Frames as the host sends them, already split into (sequence, payload).
struct Frame {
  std::uint64_t sequence;
  std::vector<std::uint8_t> payload;
};

// CPU time of this thread: the machine may be shared, and the goal is the speed on one core.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Each frame's sequence is the index of its first sample; append_audio encodes the slice and its
// first five bytes are dropped, leaving the payload that handle_audio is given.
std::vector<Frame> make_frames(const testaudio::Samples& s) {
  std::vector<Frame> frames;
  for (std::size_t at = 0; at < s.size(); at += kFrameSamples) {
    const std::size_t n = std::min(kFrameSamples, s.size() - at);
    testaudio::Bytes bytes;
    testaudio::append_audio(bytes, at, std::span<const float>(s.data() + at, n));
    frames.push_back({at, std::vector<std::uint8_t>(bytes.begin() + 5, bytes.end())});
  }
  return frames;
}

// Only handle_audio and finish are timed, not building the decoder; finish is inside the span, so
// whatever work it does counts.
Run run_decoder(const std::vector<Frame>& frames, dialwatch::PowerMode mode,
                dialwatch::BankKernel kernel = dialwatch::BankKernel::automatic) {
  dialwatch::StringSink sink;
  dialwatch::Decoder decoder(sink, {mode, kernel});
  const double t0 = thread_cpu_seconds();
  for (const Frame& f : frames) decoder.handle_audio(f.payload);
  decoder.finish();
  const double t1 = thread_cpu_seconds();
  return {t1 - t0, sink.text()};
}

// Every block's DTMF, coarse and a fine set of powers through the bank and through the plain
// evaluation; counts the powers whose bits differ.
std::size_t compare_powers(const testaudio::Samples& s, std::size_t& compared) {
  // The bank context is built only for its rate tables; its sink discards everything.
  dialwatch::NullSink sink;
  const dialwatch::DetectorContext bank(sink, kRate, dialwatch::PowerMode::bank,
                                        dialwatch::BankKernel::automatic);
  const dialwatch::RateTables& t = bank.tables;
  std::vector<double> freqs(t.dtmf_freqs().begin(), t.dtmf_freqs().end());
  std::vector<double> coeffs(t.dtmf_coeffs().begin(), t.dtmf_coeffs().end());
  freqs.insert(freqs.end(), t.coarse_freqs().begin(), t.coarse_freqs().end());
  coeffs.insert(coeffs.end(), t.coarse_coeffs().begin(), t.coarse_coeffs().end());
  // 21 frequencies from 981 to 1021 Hz, whose coefficients come from coeff_for rather than from
  // the precomputed tables.
  for (double f = 981.0; f <= 1021.0; f += 2.0) {  // odd-hertz fine frequencies, computed
    freqs.push_back(f);
    coeffs.push_back(t.coeff_for(f));
  }
  std::size_t differ = 0;
  // Blocks of 1200 samples (25 ms); a final stretch shorter than that is not compared. The bank
  // takes doubles, while the plain evaluation takes the float block and the frequency itself.
  std::vector<double> block_d(1200);
  std::vector<double> powers(freqs.size());
  for (std::size_t at = 0; at + 1200 <= s.size(); at += 1200) {
    const std::span<const float> block(s.data() + at, 1200);
    for (std::size_t i = 0; i < 1200; ++i) block_d[i] = block[i];
    dialwatch::goertzel_bank(block_d, coeffs, powers);
    for (std::size_t k = 0; k < freqs.size(); ++k) {
      const double ref = dialwatch::goertzel_power(block, freqs[k], kRate);
      // Bit comparison, not ==: a result that differs only in the sign of zero counts as
      // differing.
      if (std::memcmp(&ref, &powers[k], sizeof ref) != 0) ++differ;
      ++compared;
    }
  }
  return differ;
}

// Names the widest kernel reported as supported; SSE2 is printed without a check.
const char* kernel_name() {
  if (dialwatch::bank_kernel_supported(dialwatch::BankKernel::avx512)) return "AVX-512";
  if (dialwatch::bank_kernel_supported(dialwatch::BankKernel::avx2)) return "AVX2";
  return "SSE2";
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  // At the default 20 s this is 960000 samples per kind.
  const auto n = static_cast<std::size_t>(seconds * kRate);

  std::vector<Kind> kinds;
  kinds.push_back({"silence", testaudio::silence(n)});
  kinds.push_back({"noise", testaudio::noise(0.3, n)});
  kinds.push_back({"steady tone", testaudio::sine(1000.0, 0.5, kRate, n)});
  {
    testaudio::Samples dtmf;
    // Sequences repeat until n is reached, each followed by 60000 samples (1.25 s) of silence;
    // resize then cuts the last one, possibly mid-sequence.
    while (dtmf.size() < n) {
      testaudio::append(dtmf, testaudio::dtmf_sequence("0815#*9D", -12.0, kRate, 1200, 4, 4));
      testaudio::append(dtmf, testaudio::silence(60000));  // closes the sequence
    }
    dtmf.resize(n);
    kinds.push_back({"DTMF sequences", std::move(dtmf)});
  }

  std::printf(
      "dialwatch decoder, %.0f S/s, %.0f s of audio per kind, one thread (its CPU time), "
      "bank kernel %s\n",
      kRate, seconds, kernel_name());
  std::printf("%-16s %14s %18s %9s %10s %14s\n", "audio", "bank (x real)", "baseline (x real)",
              "speed-up", "records", "same output");
  bool all_same = true;
  for (const Kind& k : kinds) {
    const std::vector<Frame> frames = make_frames(k.samples);
    // Best of three bank runs (this one and two more); the baseline is run once.
    Run best = run_decoder(frames, dialwatch::PowerMode::bank);
    for (int rep = 0; rep < 2; ++rep) {
      Run r = run_decoder(frames, dialwatch::PowerMode::bank);
      if (r.seconds < best.seconds) best = std::move(r);
    }
    const Run base = run_decoder(frames, dialwatch::PowerMode::reference);
    // The whole record text must match, not only the record count.
    const bool same = best.output == base.output;
    all_same = all_same && same;
    // One record per line, so the count of newlines is the number of records.
    const auto records =
        static_cast<long>(std::count(best.output.begin(), best.output.end(), '\n'));
    std::printf("%-16s %14.0f %18.0f %8.1fx %10ld %14s\n", k.name, seconds / best.seconds,
                seconds / base.seconds, base.seconds / best.seconds, records, same ? "yes" : "NO");
  }

  // The steady tone once more on each instruction set the processor offers.
  const std::vector<Frame> tone_frames = make_frames(kinds[2].samples);
  // kinds[2] is the steady tone by push order; its baseline output is made once and every kernel's
  // output is compared to it.
  const std::string tone_reference =
      run_decoder(tone_frames, dialwatch::PowerMode::reference).output;
  const std::pair<dialwatch::BankKernel, const char*> kernels[] = {
      {dialwatch::BankKernel::sse2, "SSE2"},
      {dialwatch::BankKernel::avx2, "AVX2"},
      {dialwatch::BankKernel::avx512, "AVX-512"}};
  for (const auto& [kernel, name] : kernels) {
    // Kernels the processor lacks are skipped, so fewer than three lines may print.
    if (!dialwatch::bank_kernel_supported(kernel)) continue;
    Run best = run_decoder(tone_frames, dialwatch::PowerMode::bank, kernel);
    for (int rep = 0; rep < 2; ++rep) {
      Run r = run_decoder(tone_frames, dialwatch::PowerMode::bank, kernel);
      if (r.seconds < best.seconds) best = std::move(r);
    }
    const bool same = best.output == tone_reference;
    all_same = all_same && same;
    std::printf("steady tone, %-8s kernel: %6.0fx real time, same output: %s\n", name,
                seconds / best.seconds, same ? "yes" : "NO");
  }

  std::size_t compared = 0;
  std::size_t differ = 0;
  for (const Kind& k : kinds) differ += compare_powers(k.samples, compared);
  std::printf("powers compared bit for bit with the plain evaluation: %zu, differing: %zu\n",
              compared, differ);
  std::printf("goal: steady tone >= 500x real time with output identical to the baseline\n");
  // Exits 1 if any output differed or any power's bits differed; the 500x goal is only printed,
  // not checked.
  return all_same && differ == 0 ? 0 : 1;
}
