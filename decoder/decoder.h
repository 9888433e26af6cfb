// The decoder proper: applies commands, cuts audio into 25 ms blocks, measures the level,
// runs the DTMF and tone detectors and writes the records. Driven frame by frame by the
// program's read loop, or directly by the benchmark and the tests.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "decoder_state.h"
#include "detector_context.h"
#include "records.h"

namespace dialwatch {

inline constexpr std::uint8_t kFrameCommand = 0x4A;  // 'J'
inline constexpr std::uint8_t kFrameAudio = 0x41;    // 'A'

// Sample rates the decoder works at. Below 40 S/s a block would hold no sample; far above
// audio rates a block would need unbounded memory. A "start" with a rate outside this range
// (or not finite) keeps the rate in use.
inline constexpr double kMinRateHz = 40.0;
inline constexpr double kMaxRateHz = 10'000'000.0;
bool rate_acceptable(double rate_hz);

// rate × 0.025 truncated toward zero, saturating.
std::uint64_t block_len_for(double rate_hz);

struct DecoderOptions {
  PowerMode power_mode = PowerMode::bank;
  BankKernel kernel = BankKernel::automatic;
};

class Decoder {
 public:
  explicit Decoder(RecordSink& sink, DecoderOptions options = {});

  void handle_frame(std::uint8_t kind, std::span<const std::uint8_t> payload);
  void handle_command(std::string_view payload);
  void handle_audio(std::span<const std::uint8_t> payload);
  // Audio frame already taken apart: sequence number and samples.
  void handle_samples(std::uint64_t sequence, std::span<const float> samples);
  // End of input: closes the open sequence, then the tone.
  void finish();

  const DecoderState& state() const { return state_; }

 private:
  void start(std::string_view object);
  void retune(std::string_view object);
  void squelch(std::string_view object);
  void process_block(std::span<const float> block);

  DecoderState state_;
  DetectorContext ctx_;
  std::vector<double> block_d_;  // the current block as doubles
};

}  // namespace dialwatch
