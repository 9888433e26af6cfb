// One receiver band shared by many channels. The splitter takes each block of receiver
// samples once for all channels; each channel then extracts its own slice: shifted so that
// its centre is at 0 Hz, filtered and resampled to its own rate with the resampler's goals
// (flat within 0.5 dB to 0.4 x its rate, at least 60 dB down from 0.5 x its rate on).
//
// Threads: a channel is made (its filters designed) on any thread; push() and extract() run
// on one processing thread, push() first, then extract() of every channel attached to that
// splitter, in any order.
#pragma once

#include <complex>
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

 private:
  double receiver_rate_;
  std::span<const Sample> block_;
  std::uint64_t pushed_ = 0;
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

 private:
  struct State;
  const ChannelSplitter& splitter_;
  double offset_hz_;
  std::uint32_t rate_;
  std::unique_ptr<State> state_;
};

}  // namespace norva::dsp
