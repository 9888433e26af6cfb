// One receiver band shared by many channels. The splitter takes each block of receiver
// samples once for all channels; each channel then extracts its own slice: shifted so that
// its centre is at 0 Hz, filtered and resampled to its own rate with the resampler's goals
// (flat within 0.5 dB to 0.4 x its rate, at least 60 dB down from 0.5 x its rate on).
//
// The split is an overlap-save filter bank. The splitter cuts the receiver's stream into
// segments of fft_size() samples that overlap by overlap() (the hop is the rest) and
// transforms each once. A channel takes the bins around its centre (the nearest bin, so
// the band is rotated by a whole number of bins), multiplies them by its low-pass filter's
// response and transforms them back at a smaller size: that is its filtered signal, already
// decimated, at an intermediate rate of a little more than its own. The overlap's outputs
// (where the circular convolution wraps) are dropped. What is left of the shift (under half a
// bin) and the phase the bin rotation leaves from one segment to the next are put right by one
// rotation per sample, and a polyphase resampler makes the exact rate from the intermediate
// one. So the band is transformed once for every channel, and a channel costs in proportion to
// its own rate: one small inverse transform per segment, a multiplication per bin and per
// sample, and a short filter per output sample.
//
// A channel's phase runs on the receiver's time base: a move of its centre takes effect at
// the start of the next segment, with the phase continuing from where it was (no jump, no
// gap in the output), as a mixer's would.
//
// `reference::Channel` is the plain form of the same thing: each channel mixes the whole band
// with its own oscillator and runs a resampler at the receiver rate (its cost grows with the
// receiver rate, per channel). It is kept to test the fast form against.
//
// Threads: a channel is made (its filters designed) on any thread; push() and extract() run
// on one processing thread, push() first, then extract() of every channel attached to that
// splitter, in any order. A channel made while the stream runs starts with the next push().
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace norva::dsp {

using Sample = std::complex<float>;

class ChannelSplitter {
 public:
  // `receiver_rate`: the receiver's sample rate, Hz. May throw std::bad_alloc.
  explicit ChannelSplitter(double receiver_rate);
  ~ChannelSplitter();
  ChannelSplitter(const ChannelSplitter&) = delete;
  ChannelSplitter& operator=(const ChannelSplitter&) = delete;

  double receiver_rate() const { return receiver_rate_; }

  // Processing thread: the next block of consecutive receiver samples.
  void push(std::span<const Sample> in);
  // The block last pushed.
  std::span<const Sample> block() const { return block_; }
  // Receiver samples pushed so far: the time base channels keep their phase on.
  std::uint64_t samples_pushed() const { return pushed_; }

  // The transform's size, the overlap of consecutive segments and the hop between them.
  std::size_t fft_size() const { return size_; }
  std::size_t overlap() const { return overlap_; }
  std::size_t hop() const { return size_ - overlap_; }
  // Processing thread: the spectra of the segments the last push() completed (fft_size()
  // bins each, in the transform's order, unscaled), transformed on the first call after a
  // push, so a splitter without fast channels transforms nothing.
  std::span<const Sample> spectra() const;
  std::size_t segments() const { return segments_; }

 private:
  struct Transform;
  double receiver_rate_;
  std::span<const Sample> block_;
  std::uint64_t pushed_ = 0;
  std::size_t size_ = 0, overlap_ = 0;
  std::unique_ptr<Transform> transform_;
  std::vector<Sample> pending_;  // from the start of the last push's first segment on
  std::size_t segments_ = 0;     // completed by the last push
  std::size_t consumed_ = 0;     // their samples before the next segment's start
  mutable bool transformed_ = true;
};

class Channel {
 public:
  // `offset_hz`: the channel's centre minus the receiver's centre frequency; `rate`: the
  // channel's sample rate (225001..3200000 S/s). Designs the filters here (any thread; may
  // throw std::bad_alloc).
  Channel(const ChannelSplitter& splitter, double offset_hz, std::uint32_t rate);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  std::uint32_t rate() const { return rate_; }
  double offset() const { return offset_hz_; }
  // True when the whole channel (its rate wide, around its centre) lies inside the
  // receiver's band (|offset| + rate / 2 <= receiver rate / 2).
  bool inside_band() const;

  // Processing thread: moves the channel's centre, phase-continuously, from the next
  // extract() on.
  void set_offset(double offset_hz);
  // Processing thread, after the splitter's push(): appends the channel's samples for the
  // block pushed.
  void extract(std::vector<Sample>& out);

  // The intermediate rate the inverse transforms deliver (Hz) and their size.
  double intermediate_rate() const;
  std::size_t inverse_size() const;

 private:
  struct State;
  const ChannelSplitter& splitter_;
  double offset_hz_;
  std::uint32_t rate_;
  std::unique_ptr<State> state_;
};

namespace reference {

// The plain channel, with the same meaning as dsp::Channel: its own oscillator over the whole
// band and a resampler from the receiver rate. Uses only the splitter's block().
class Channel {
 public:
  Channel(const ChannelSplitter& splitter, double offset_hz, std::uint32_t rate);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  std::uint32_t rate() const { return rate_; }
  double offset() const { return offset_hz_; }
  bool inside_band() const;
  void set_offset(double offset_hz);
  void extract(std::vector<Sample>& out);

 private:
  struct State;
  const ChannelSplitter& splitter_;
  double offset_hz_;
  std::uint32_t rate_;
  std::unique_ptr<State> state_;
};

}  // namespace reference

}  // namespace norva::dsp
