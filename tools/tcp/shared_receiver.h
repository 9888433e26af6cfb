// The one receiver every client shares: its stream, the hand-over of its buffers to the DSP
// thread, the split of its band into the clients' channels, and who steers it.
//
// Threads: the receiver's streaming thread runs the library's sample callback, which only
// copies each buffer into a bounded ring and returns (a full ring loses the buffer, counted
// and reported), so the library's transfers, and with them the control transfers of a
// setting, never wait for the DSP. The DSP thread takes the ring's buffers in order, pushes
// each into the splitter once, and hands it to every client's pipeline. The stream runs while
// at least one client is attached to it.
//
// Steering: unless the receiver's frequency is fixed (`center_hz`), the first client steers:
// its frequency tunes the receiver, its gain, direct sampling and correction set it. Every
// other client is a channel placed in the band. When the steering client leaves, the
// longest-connected client steers from its next command on; the receiver stays where it is
// until then.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dsp/channel.h"
#include "receivers/receiver.h"
#include "tools/tcp/sample_pipeline.h"

namespace norva::tcp {

using norva::receivers::Receiver;

struct SharingOptions {
  std::optional<std::uint32_t> center_hz;  // the receiver's fixed frequency: no one steers
  std::optional<std::uint32_t> span;       // the receiver's rate (else chosen, see below)
};

// Receiver buffers waiting for the DSP thread at most: 8 of the server's transfers (256 ms at
// 8 MS/s) of room for a DSP thread held up by a busy machine.
inline constexpr std::size_t kRingBuffers = 8;

class SharedReceiver {
 public:
  SharedReceiver(Receiver& receiver, const SharingOptions& options, std::FILE* log);
  ~SharedReceiver();  // stops the stream if it still runs
  SharedReceiver(const SharedReceiver&) = delete;
  SharedReceiver& operator=(const SharedReceiver&) = delete;

  Receiver& receiver() { return receiver_; }
  // Held around every setting of the receiver, and while steering changes hands.
  std::mutex& settings_mutex() { return settings_mutex_; }

  // A client arrives: its pipeline joins the DSP thread's list (delivering nothing until it
  // has a channel). Returns its id; steers() tells whether it steers from the start.
  int attach(SamplePipeline& pipeline);
  // The client goes: its pipeline leaves the list (after the block in progress); the last
  // one to go stops the stream.
  void detach(int id);

  // With settings_mutex() held: whether client `id` steers, taking the steering over when
  // it is the heir (the longest-connected client after the steering one left). `taken` is
  // set when it has just become the steering client.
  bool steers(int id, bool& taken);
  bool fixed_center() const { return options_.center_hz.has_value(); }
  std::optional<std::uint32_t> fixed_center_hz() const { return options_.center_hz; }

  // With settings_mutex() held. The rate the receiver runs at, 0 until set_rate(); set by the
  // first client's start, once the receiver has taken it, and kept from then on.
  double rate() const { return rate_; }
  void set_rate(double rate);
  // The rate to run a receiver offering `offered` at: the --span rate when given (0 when the
  // receiver does not offer it), else the lowest offered rate that every client rate can be
  // made from (at least 2.5 x the highest), else the highest offered.
  double choose_rate(const std::vector<double>& offered) const;
  const dsp::ChannelSplitter* splitter() const { return splitter_.get(); }
  // The frequency the receiver is tuned to (its library's), and its gain in dB. A new centre
  // takes effect for the channels from the first receiver buffer the callback hands over
  // after the call (the buffers waiting in the ring were received before the retune).
  void set_center(double hz);
  double center() const { return center_hz_.load(); }
  void set_gain_db(double db) { gain_db_.store(db); }
  double gain_db() const { return gain_db_.load(); }

  // Starts the stream if it does not run yet. False when it could not start.
  bool stream();
  // The stream ended by itself (receiver lost or failed) or was stopped as stalled; why.
  bool lost() const { return lost_.load(); }
  std::string lost_detail();
  // A client has seen no output for too long: the receiver counts as lost.
  void stalled(const std::string& detail);
  // The DSP thread could not handle a block (out of memory): the stream ends.
  bool failed() const { return failed_.load(); }

 private:
  struct Client {
    int id;
    SamplePipeline* pipeline;
  };
  struct Slot {
    std::vector<dsp::Sample> samples;
    std::size_t count = 0;
  };

  void on_samples(const float* iq, std::uint32_t count) noexcept;
  void run_stream();
  void run_dsp();
  void stop_stream();  // with lifecycle_mutex_ held

  Receiver& receiver_;
  const SharingOptions options_;
  std::FILE* log_;
  std::mutex settings_mutex_;

  // Clients, by time of arrival (guarded by clients_mutex_). The DSP thread takes a copy of
  // the list for each block and works on it without the lock; a client leaving waits until
  // the block in progress when it left is done with its pipeline.
  std::mutex clients_mutex_;
  std::condition_variable block_done_;
  std::list<Client> clients_;
  std::uint64_t blocks_started_ = 0;
  std::uint64_t blocks_done_ = 0;
  int next_id_ = 1;
  int steering_ = 0;  // 0: none
  int heir_ = 0;      // steers from its next command; 0: none

  double rate_ = 0;
  std::unique_ptr<dsp::ChannelSplitter> splitter_;
  std::atomic<double> center_hz_{0};
  std::atomic<double> gain_db_{0};

  // Stream lifecycle.
  std::mutex lifecycle_mutex_;
  std::thread streamer_;
  std::thread dsp_;
  bool running_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> lost_{false};
  std::atomic<bool> failed_{false};
  std::string lost_detail_;  // guarded by ring_mutex_

  // The ring between the callback and the DSP thread.
  std::mutex ring_mutex_;
  std::condition_variable ring_cv_;
  std::vector<Slot> slots_;
  std::vector<std::size_t> free_;
  std::deque<std::size_t> ready_;
  bool stream_done_ = false;
  std::uint64_t lost_buffers_ = 0;
  std::uint64_t accepted_ = 0;  // receiver samples put into the ring, ever
  // Centres not yet in effect: from which accepted sample on.
  std::deque<std::pair<std::uint64_t, double>> centers_;
};

}  // namespace norva::tcp
