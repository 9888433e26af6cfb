#include "sweeper.h"

#include "power_spectrum.h"
#include "stop_events.h"

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

namespace norva::sweep {

namespace {

using norva::receivers::Kind;
using norva::receivers::Receiver;
using Clock = std::chrono::steady_clock;

// A short ring: the buffers in flight when the receiver is retuned or given a new scan list
// may hold samples from before, and are dropped.
constexpr std::uint32_t kRingBuffers = 4;
constexpr std::uint32_t kBufferStep = 8192;  // taken as it is by both libraries
// The longest transfer asked for: the settling skip and the most samples per hop fit.
constexpr std::uint64_t kMaxBufferSamples = std::uint64_t{1} << 19;
constexpr int kTickMs = 250;
// A setting refused mid-sweep, on a frequency the plan keeps in range, is most often a
// receiver that has gone (the setter may fail before the stream ends).
constexpr const char* kCheckConnection = "; check the receiver's connection and try again";
// Rows measured but not yet written, in bins: past this a kestrel hop is left for a later pass
// of its list (unless its row is the next to go out), so that an output slower than the
// receiver bounds the memory and the time a stop takes to write what is left.
constexpr std::size_t kMaxQueuedBins = std::size_t{1} << 21;

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

class Sweeper final : public norva::receivers::SampleSink {
 public:
  Sweeper(Receiver& rx, const SweepPlan& plan, const SweepLimits& limits,
          const std::function<bool(const Row&)>& on_row)
      : rx_(rx),
        plan_(plan),
        limits_(limits),
        on_row_(on_row),
        scanning_(rx.kind() == Kind::kKestrel && plan.hops.size() > 1),
        list_starts_(scan_list_starts(plan.hops.size())),
        settle_(settling_samples(limits.rate_hz)),
        spectrum_(plan.fft_size),
        block_(2 * plan.fft_size),
        done_(plan.hops.size(), false) {
    const std::uint64_t wanted =
        settle_ + std::max<std::uint64_t>(limits.samples_per_hop, plan.fft_size);
    std::uint64_t length = (wanted + kBufferStep - 1) / kBufferStep * kBufferStep;
    if (scanning_) length = std::max<std::uint64_t>(length, Receiver::kMinScanBuffer);
    shape_.buffers = kRingBuffers;
    shape_.samples_per_buffer = rx.effective_buffer_length(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(length, kMaxBufferSamples)));
  }

  SweepResult run() {
    result_.scanned = scanning_;
    if (scanning_) {
      if (!send_list(0)) return result_;
    } else {
      need_retune_ = true;
    }
    started_ = Clock::now();
    sweep_started_ = std::chrono::system_clock::now();
    rx_.begin_stream();
    poke();  // the first retune
    // Both threads end on every path: what either throws is rethrown once both have.
    std::exception_ptr control_error, stream_error;
    std::thread control([this, &control_error] {
      try {
        control_loop();
      } catch (...) {
        control_error = std::current_exception();
        stop();
        rx_.cancel();
      }
    });
    try {
      result_.stream_code = rx_.stream(*this, shape_);
    } catch (...) {
      stream_error = std::current_exception();
    }
    result_.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    {
      std::lock_guard lock(mutex_);
      // The stream ended by itself: the receiver is gone.
      result_.lost = !stopping_ && !stream_error;
    }
    finished_ = true;
    poke();
    control.join();
    if (scanning_) rx_.stop_scan();
    if (stream_error) std::rethrow_exception(stream_error);
    if (control_error) std::rethrow_exception(control_error);
    if (!output_failed_) hand_out_rows(true);
    if (limits_.progress) std::fputc('\n', stderr);
    std::lock_guard lock(mutex_);
    result_.delivered_samples = delivered_;
    result_.used_samples = used_;
    result_.sink_cpu_seconds = sink_cpu_;
    result_.sweeps = sweep_;
    return result_;
  }

 private:
  // ---- The streaming thread ----

  void deliver(const float* iq, std::uint32_t count) override {
    const double cpu_before = thread_cpu_seconds();
    const int tag = scanning_ ? rx_.scan_position() : -1;
    {
      std::lock_guard lock(mutex_);
      delivered_ += count;
      if (stopping_ || switching_) return;
      if (discard_ > 0) {
        --discard_;
        return;
      }
      if (scanning_) {
        const std::size_t first = list_starts_[list_];
        const std::size_t end = list_end(list_);
        if (tag >= 0)
          start_hop(first + static_cast<std::size_t>(tag) < end
                        ? std::optional<std::size_t>(first + static_cast<size_t>(tag))
                        : std::nullopt);
      } else if (armed_) {
        start_hop(armed_);
        armed_.reset();
      }
      if (!current_) return;
    }
    measure(iq, count);
    std::lock_guard lock(mutex_);
    sink_cpu_ += thread_cpu_seconds() - cpu_before;
  }

  // A new hop begins with this buffer; the one before ends (a kestrel hop ends at the next
  // tag: its whole dwell is measured).
  void start_hop(std::optional<std::size_t> hop) {
    if (current_ && collected_ >= limits_.samples_per_hop) finish_hop();
    current_.reset();
    if (switching_ || stopping_) return;  // the hops of the next list come after the switch
    if (hop && !done_[*hop] &&
        (!scanning_ || queued_bins_ < kMaxQueuedBins ||
         sweep_ * plan_.hops.size() + *hop == next_key_)) {
      current_ = hop;
    }
    skip_ = settle_;
    filled_ = 0;
    collected_ = 0;
    spectrum_.clear();
  }

  void measure(const float* iq, std::uint32_t count) {
    const std::size_t n = plan_.fft_size;
    std::size_t at = std::min<std::size_t>(skip_, count);
    skip_ -= at;
    while (at < count) {
      const std::size_t take = std::min<std::size_t>(n - filled_, count - at);
      std::memcpy(block_.data() + 2 * filled_, iq + 2 * at, 2 * take * sizeof(float));
      filled_ += take;
      at += take;
      if (filled_ == n) {
        spectrum_.add_block(block_.data());
        filled_ = 0;
        collected_ += n;
        if (!scanning_ && collected_ >= limits_.samples_per_hop) {
          std::lock_guard lock(mutex_);
          finish_hop();
          current_.reset();
          return;
        }
      }
    }
  }

  // Under the lock: the row of the current hop is done.
  void finish_hop() {
    const std::size_t hop = *current_;
    Row row;
    row.sweep = sweep_;
    row.hop = hop;
    row.samples = collected_;
    row.taken = sweep_started_;  // every row of a sweep carries the sweep's time
    const Hop& h = plan_.hops[hop];
    row.dbfs.resize(h.bins);
    for (std::size_t j = 0; j < row.dbfs.size(); ++j)
      row.dbfs[j] = spectrum_.dbfs(plan_.fft_bin(h, j));
    queued_bins_ += row.dbfs.size();
    rows_.push_back(std::move(row));
    used_ += collected_;
    done_[hop] = true;
    ++hops_done_;
    const bool sweep_done = hops_done_ == plan_.hops.size();
    if (sweep_done) {
      ++sweep_;
      sweep_started_ = std::chrono::system_clock::now();
      hops_done_ = 0;
      std::fill(done_.begin(), done_.end(), false);
      if (limits_.sweeps && sweep_ >= *limits_.sweeps) stopping_ = true;
    }
    if (scanning_) {
      const std::size_t next_list = sweep_done ? 0 : list_ + 1;
      if ((sweep_done || list_complete(list_)) && list_starts_.size() > 1) {
        switching_ = true;
        list_ = next_list;
      }
    } else {
      need_retune_ = true;
    }
    poke();
  }

  std::size_t list_end(std::size_t list) const {
    return list + 1 < list_starts_.size() ? list_starts_[list + 1] : plan_.hops.size();
  }
  bool list_complete(std::size_t list) const {
    for (std::size_t h = list_starts_[list]; h < list_end(list); ++h) {
      if (!done_[h]) return false;
    }
    return true;
  }

  // ---- The control thread ----

  bool send_list(std::size_t list) {
    const std::vector<std::uint64_t> hz = list_hz(list);
    const int rc = rx_.start_scan(hz);
    if (rc != 0) {
      result_.failure = "the receiver refused the scan list of " + std::to_string(hz.size()) +
                        " hops: error " + rx_.error_text(rc) + kCheckConnection;
      return false;
    }
    return true;
  }

  std::vector<std::uint64_t> list_hz(std::size_t list) const {
    std::vector<std::uint64_t> hz;
    for (std::size_t h = list_starts_[list]; h < list_end(list); ++h) {
      hz.push_back(plan_.hops[h].tune_hz);
    }
    return hz;
  }

  void control_loop() {
    bool cancelled = false;
    while (!finished_ && !output_failed_) {
      if (const int sig = events_.wait(kTickMs); sig != 0) {
        if (result_.stop_signal == 0) result_.stop_signal = sig;
        stop();
      }
      hand_out_rows();
      if (finished_) break;
      if (limits_.seconds &&
          std::chrono::duration<double>(Clock::now() - started_).count() >= *limits_.seconds) {
        stop();
      }
      bool stopping = false, switching = false, retune = false;
      std::size_t list = 0;
      {
        std::lock_guard lock(mutex_);
        stopping = stopping_;
        switching = switching_;
        list = list_;
        retune = need_retune_;
        need_retune_ = false;
      }
      if (stopping) {
        if (!cancelled) rx_.cancel();
        cancelled = true;
        continue;
      }
      if (switching) switch_list(list);
      if (retune) retune_next();
      if (limits_.progress) draw_progress();
    }
  }

  void switch_list(std::size_t list) {
    if (!send_list(list)) return stop();
    std::lock_guard lock(mutex_);
    // Buffers in flight may have been taken on the old list, whose tags mean other hops.
    discard_ = shape_.buffers;
    switching_ = false;
  }

  void retune_next() {
    std::size_t hop = 0;
    {
      std::lock_guard lock(mutex_);
      while (hop < done_.size() && done_[hop]) ++hop;
    }
    if (hop == done_.size()) return;
    double actual = 0.0;
    const int rc = rx_.set_frequency(static_cast<double>(plan_.hops[hop].tune_hz), actual);
    if (rc != 0) {
      result_.failure = "the receiver cannot tune to " + std::to_string(plan_.hops[hop].tune_hz) +
                        " Hz: error " + rx_.error_text(rc) + kCheckConnection;
      return stop();
    }
    std::lock_guard lock(mutex_);
    // Buffers already in flight may hold samples from before the retune.
    discard_ = shape_.buffers + 1;
    armed_ = hop;
  }

  void stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }

  // Rows go out in the plan's order, sweep by sweep, whatever order the hops were measured
  // in (the firmware's list may start anywhere); at the end every finished row goes out.
  void hand_out_rows(bool all = false) {
    {
      std::lock_guard lock(mutex_);
      for (Row& row : rows_) {
        const std::uint64_t key = row.sweep * plan_.hops.size() + row.hop;
        pending_.emplace(key, std::move(row));
      }
      rows_.clear();
    }
    std::size_t written = 0;
    while (!pending_.empty() && (all || pending_.begin()->first == next_row_)) {
      const Row& row = pending_.begin()->second;
      if (!on_row_(row)) {
        // The output failed: nothing more is measured or written.
        output_failed_ = true;
        stop();
        rx_.cancel();
        return;
      }
      written += row.dbfs.size();
      ++result_.rows;
      next_row_ = pending_.begin()->first + 1;
      pending_.erase(pending_.begin());
    }
    std::lock_guard lock(mutex_);
    queued_bins_ -= written;
    next_key_ = next_row_;
  }

  void draw_progress() {
    std::uint64_t sweep = 0, hops = 0;
    {
      std::lock_guard lock(mutex_);
      sweep = sweep_;
      hops = hops_done_;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    const double swept = (static_cast<double>(sweep * plan_.hops.size() + hops)) *
                         static_cast<double>(plan_.hop_bins) * plan_.bin_hz;
    std::fprintf(stderr, "\rnorva-sweep: sweep %llu, hop %llu of %zu, %.1f MHz/s ",
                 static_cast<unsigned long long>(sweep + 1), static_cast<unsigned long long>(hops),
                 plan_.hops.size(), seconds > 0 ? swept / seconds / 1e6 : 0.0);
  }

  void poke() { events_.poke(); }

  Receiver& rx_;
  const SweepPlan& plan_;
  const SweepLimits limits_;
  const std::function<bool(const Row&)>& on_row_;
  const bool scanning_;
  const std::vector<std::size_t> list_starts_;
  const std::size_t settle_;
  norva::receivers::StreamShape shape_;
  SweepResult result_;
  Clock::time_point started_;

  // The streaming thread's own.
  PowerSpectrum spectrum_;
  std::vector<float> block_;
  std::size_t filled_ = 0, skip_ = 0;

  // Shared, under mutex_.
  std::mutex mutex_;
  std::optional<std::size_t> current_, armed_;
  std::size_t collected_ = 0;
  std::vector<bool> done_;
  std::size_t hops_done_ = 0, list_ = 0, discard_ = 0;
  std::uint64_t sweep_ = 0, delivered_ = 0, used_ = 0;
  double sink_cpu_ = 0.0;
  bool stopping_ = false, switching_ = false, need_retune_ = false;
  std::deque<Row> rows_;
  std::size_t queued_bins_ = 0;  // in rows_ and pending_
  std::uint64_t next_key_ = 0;   // the next row to go out, by sweep × hops + hop
  std::chrono::system_clock::time_point sweep_started_;
  // The control thread's own: rows finished out of order, by sweep × hops + hop.
  std::map<std::uint64_t, Row> pending_;
  std::uint64_t next_row_ = 0;
  bool output_failed_ = false;

  std::atomic<bool> finished_{false};
  norva::tools::StopEvents events_;
};

}  // namespace

SweepResult run_sweep(Receiver& rx, const SweepPlan& plan, const SweepLimits& limits,
                      const std::function<bool(const Row&)>& on_row) {
  Sweeper sweeper(rx, plan, limits, on_row);
  return sweeper.run();
}

}  // namespace norva::sweep
