/*
 * Records a planned number of samples through a Session that runs three threads. The receiver's
 * stream delivers buffers to take, which copies each into a fixed ring of slots; a writer thread
 * drains ready slots into the SampleWriter and the optional analysis; a control thread waits for
 * stop signals or stop requests, cancels the stream once and draws the progress line. Slot indices
 * move between free_ and ready_ under mutex_. When no slot is free, the buffer is dropped and
 * recorded as a gap at the current sample offset, which describe_gaps and report_gaps later turn
 * into a message and kExitGaps.
 */
#include "recorder.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace norva::rx {

namespace {

constexpr uint32_t kBuffers = 8;                   // the library's transfer ring
constexpr uint32_t kMaxSamplesPerBuffer = 262144;  // 1 MiB raw: large transfers suit USB
constexpr uint32_t kBufferStep = 8192;  // a length both libraries take as it is (kestrel:
                                        // an even number of 4096-sample units)

// Buffers as large as USB likes, but no larger than a short recording needs.
uint32_t samples_per_buffer(uint64_t wanted) {
  // Rounds up to a multiple of kBufferStep, then clamps: 10000 wanted gives 16384, 1 gives 8192
  // raised to 16384, and 1000000 gives 1007616 cut to 262144.
  const uint64_t rounded = (wanted + kBufferStep - 1) / kBufferStep * kBufferStep;
  return static_cast<uint32_t>(
      std::clamp<uint64_t>(rounded, 2 * kBufferStep, kMaxSamplesPerBuffer));
}
constexpr size_t kRingSlots = 8;  // buffers waiting for the writer
constexpr int kTickMs = 250;      // progress line

struct Slot {
  std::vector<float> iq;
  size_t samples = 0;
};

class Session final : public norva::receivers::SampleSink {
 public:
  Session(norva::receivers::Receiver& rx, SampleWriter& writer, const BlockAnalysis& analysis,
          const RecordPlan& plan)
      : rx_(rx),
        writer_(writer),
        analysis_(analysis),
        plan_(plan),
        buffer_samples_(samples_per_buffer(plan.samples)),
        slots_(kRingSlots) {
    for (size_t i = 0; i < slots_.size(); ++i) {
      slots_[i].iq.resize(2 * static_cast<size_t>(buffer_samples_));
      free_.push_back(i);
    }
  }

  RecordResult run() {
    // Before the control thread starts: it reads the start time for the progress line, and
    // a stop it asks for before the stream runs must end that stream.
    started_ = std::chrono::steady_clock::now();
    rx_.begin_stream();
    std::thread writer([this] { write_loop(); });
    std::thread control([this] { control_loop(); });
    // The threads are joined on every path: an exception the stream rethrows (the sink's)
    // ends the recording like a stop.
    try {
      // The stream gets kBuffers transfers of buffer_samples_ each, the same size as a slot, so
      // one delivery fits one slot.
      result_.stream_code = rx_.stream(*this, {kBuffers, buffer_samples_});
    } catch (...) {
      fail(std::current_exception());
    }
    {
      std::lock_guard lock(mutex_);
      // stream_done_ lets the writer return, but only once ready_ is empty, so slots filled before
      // the end are still written.
      accepting_ = false;
      stream_done_ = true;
    }
    ready_cv_.notify_all();
    finished_ = true;
    // finished_ is set before the poke, so the control thread wakes from its wait and leaves its
    // loop.
    poke();
    writer.join();
    control.join();
    if (plan_.progress) {
      draw_progress();
      std::fputc('\n', stderr);
    }
    result_.failure = failure_;
    result_.written = writer_.written();
    result_.lost_buffers = lost_;
    result_.gaps = gaps_;
    return result_;
  }

 private:
  void deliver(const float* iq, uint32_t count) override { take(iq, count); }

  void take(const float* iq, uint32_t count) {
    bool enough = false;
    {
      std::lock_guard lock(mutex_);
      // Once stopped, whether by enough samples, signal, failure or write error, later deliveries
      // are ignored.
      if (!accepting_) return;
      if (free_.empty()) {
        ++lost_;
        // accepted_ does not grow while buffers are dropped, so consecutive losses merge: two
        // dropped 16384-sample buffers at offset 49152 give one gap {49152, 32768}.
        if (gaps_.empty() || gaps_.back().at != accepted_) gaps_.push_back({accepted_, 0});
        gaps_.back().samples += count;
        return;
      }
      // Trimmed to the slot size and to what is still wanted: 100000 wanted, 98304 accepted and
      // 16384 delivered gives n = 1696.
      const size_t n = static_cast<size_t>(
          std::min<uint64_t>({count, buffer_samples_, plan_.samples - accepted_}));
      const size_t slot = free_.front();
      free_.pop_front();
      std::memcpy(slots_[slot].iq.data(), iq, 2 * n * sizeof(float));
      slots_[slot].samples = n;
      ready_.push_back(slot);
      accepted_ += n;
      received_ = accepted_;
      if (accepted_ >= plan_.samples) {
        accepting_ = false;
        enough = true;
      }
    }
    ready_cv_.notify_one();
    // The stop request is made after the lock is released; it only sets an atomic flag and wakes
    // the control thread.
    if (enough) request_stop();
  }

  void write_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_cv_.wait(lock, [this] { return !ready_.empty() || stream_done_; });
      if (ready_.empty()) return;
      const size_t slot = ready_.front();
      ready_.pop_front();
      const bool failed = !failure_.empty();
      // Writing and analysis run without the lock, so take can keep filling free slots meanwhile.
      lock.unlock();
      const Slot& s = slots_[slot];
      std::string error;
      bool ok = false;
      try {
        // After a write error or a failure, remaining slots are only recycled, not written;
        // analysis sees only blocks that were written, so the spectrum matches the file.
        ok = result_.write_error.empty() && !failed && writer_.write(s.iq.data(), s.samples, error);
        if (ok && analysis_) analysis_(s.iq.data(), s.samples);
      } catch (...) {
        fail(std::current_exception());
        ok = false;
      }
      lock.lock();
      free_.push_back(slot);
      // Only the first write error with a message is kept, and it also ends acceptance of new
      // buffers.
      if (!ok && result_.write_error.empty() && !error.empty()) {
        result_.write_error = error;
        accepting_ = false;
        lock.unlock();
        request_stop();
        lock.lock();
      }
    }
  }

  // Records the first exception's text and stops the recording. Any thread but the sink's.
  void fail(std::exception_ptr error) {
    std::string text = "unknown error";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      text = e.what();
    } catch (...) {
    }
    {
      std::lock_guard lock(mutex_);
      // The first failure's text wins; later ones only repeat the stop.
      if (failure_.empty()) failure_ = text;
      accepting_ = false;
    }
    request_stop();
  }

  void request_stop() {
    stop_ = true;
    poke();
  }

  void poke() { events_.poke(); }

  void control_loop() {
    bool cancelled = false;
    while (!finished_) {
      // Waits at most kTickMs; a non-zero result is a stop signal, and only the first one is
      // recorded.
      if (const int sig = events_.wait(kTickMs); sig != 0) {
        if (result_.stop_signal == 0) result_.stop_signal = sig;
        {
          std::lock_guard lock(mutex_);
          accepting_ = false;
        }
        stop_ = true;
      }
      if (finished_) break;
      // The receiver layer makes a cancel take also when it comes before the read runs.
      if (stop_ && !cancelled) {
        rx_.cancel();
        cancelled = true;
      }
      if (plan_.progress) draw_progress();
    }
  }

  void draw_progress() {
    uint64_t received = 0, lost = 0;
    {
      std::lock_guard lock(mutex_);
      received = received_;
      lost = lost_;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    // Average since the start: 5000000 samples after 2.5 s shows 2.00 MS/s.
    const double rate = seconds > 0 ? static_cast<double>(received) / seconds : 0.0;
    std::fprintf(stderr, "\rnorva-rx: %llu samples, %.2f MS/s, %llu buffers lost ",
                 static_cast<unsigned long long>(received), rate / 1e6,
                 static_cast<unsigned long long>(lost));
  }

  norva::receivers::Receiver& rx_;
  SampleWriter& writer_;
  const BlockAnalysis& analysis_;
  const RecordPlan plan_;
  const uint32_t buffer_samples_;
  RecordResult result_;
  std::chrono::steady_clock::time_point started_;

  std::mutex mutex_;
  std::condition_variable ready_cv_;
  std::vector<Slot> slots_;
  std::deque<size_t> free_, ready_;
  bool accepting_ = true;
  bool stream_done_ = false;
  uint64_t accepted_ = 0, received_ = 0, lost_ = 0;
  std::vector<Gap> gaps_;
  std::string failure_;

  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  norva::tools::StopEvents events_;
};

}  // namespace

std::string describe_gaps(const RecordResult& result) {
  constexpr size_t kNamed = 16;  // the rest counted, so the line stays readable
  std::string named;
  size_t gaps = 0;
  for (const Gap& gap : result.gaps) {
    // Gaps are stored in rising offset order because accepted_ only grows, so the first one at or
    // beyond the written count ends the scan; those samples never reached the file.
    if (gap.at >= result.written) break;
    // Gaps past kNamed are counted but not named: 20 gaps list 16 offsets and then "and 4 more".
    if (++gaps > kNamed) continue;
    named += (gaps > 1 ? ", " : "") + std::to_string(gap.at) + " (" + std::to_string(gap.samples) +
             " samples missing)";
  }
  if (gaps == 0) return {};
  if (gaps > kNamed) named += " and " + std::to_string(gaps - kNamed) + " more";
  return "the recording is not continuous: " + std::to_string(gaps) +
         (gaps == 1 ? " gap" : " gaps") + " where buffers were lost, at sample offset" +
         (gaps == 1 ? " " : "s ") + named + "; exit status 3";
}

int report_gaps(const RecordResult& result) {
  const std::string gaps = describe_gaps(result);
  // No gap inside the written samples means a continuous recording and exit status 0.
  if (gaps.empty()) return 0;
  std::fprintf(stderr, "norva-rx: %s\n", gaps.c_str());
  return kExitGaps;
}

RecordResult record(norva::receivers::Receiver& receiver, SampleWriter& writer,
                    const BlockAnalysis& analysis, const RecordPlan& plan) {
  Session session(receiver, writer, analysis, plan);
  return session.run();
}

}  // namespace norva::rx
