// A library stand-in behind the receiver layer: its read starts (ignoring cancels, as the
// libraries do while their read is starting) until the test lets it run, then delivers buffers
// (or none, like a receiver gone silent) until a cancel comes. It can also deliver a buffer on
// the thread of a frequency setter, as the libraries may while a setter waits.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "stub_adapter.h"

namespace layertest {

using norva::receivers::BufferCallback;

class FakeAdapter final : public StubAdapter {
 public:
  enum class State { kIdle, kStarting, kRunning, kCanceling };

  // While held, a read stays in kStarting.
  void hold_start(bool hold) {
    std::lock_guard lock(mutex_);
    hold_start_ = hold;
    changed_.notify_all();
  }
  void set_silent(bool silent) { silent_ = silent; }
  // A latching library keeps a cancel that came while its read was starting and applies it as
  // soon as the read runs; otherwise the cancel is ignored then.
  void set_latching(bool latching) { latching_ = latching; }
  // The rates it lists, and the code its rate and frequency setters return (0: they take
  // the value).
  void set_rates(std::vector<double> rates) { rates_ = std::move(rates); }
  void fail_settings(int code) { setting_failure_ = code; }
  // The frequency and rate last taken (0 for none).
  double frequency() const { return frequency_; }
  double rate() const { return rate_; }
  // While on, set_frequency delivers one buffer on its caller's thread during a running read
  // (the read then cannot end before that callback has returned, as with the libraries, where
  // the setter's thread is handling the read's events).
  void deliver_in_setter(bool on) { deliver_in_setter_ = on; }
  // Waits (bounded, generously) until the read is in `state`.
  bool wait_state(State state) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return state_ == state; });
  }
  // Waits until a cancel came (and was ignored) while the read was starting.
  bool wait_ignored_cancel() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60),
                             [&] { return cancels_while_starting_ > 0; });
  }

  State state() const {
    std::lock_guard lock(mutex_);
    return state_;
  }
  int reads() const { return reads_; }
  int cancels_while_starting() const { return cancels_while_starting_; }
  int callbacks_entered() const { return callbacks_entered_; }
  int callbacks_returned() const { return callbacks_returned_; }

  int read_async(BufferCallback callback, void* ctx, std::uint32_t, std::uint32_t) override {
    std::unique_lock lock(mutex_);
    ++reads_;
    state_ = State::kStarting;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !hold_start_; });
    state_ = latched_ ? State::kCanceling : State::kRunning;
    latched_ = false;
    callback_ = callback;
    ctx_ = ctx;
    changed_.notify_all();
    while (state_ == State::kRunning) {
      if (silent_) {
        changed_.wait(lock, [&] { return state_ != State::kRunning; });
        break;
      }
      lock.unlock();
      ++callbacks_entered_;
      callback(buffer.data(), 256, ctx);  // an exception leaving it would skip the count
      ++callbacks_returned_;
      lock.lock();
    }
    changed_.wait(lock, [&] { return setter_callbacks_ == 0; });
    state_ = State::kIdle;
    callback_ = nullptr;
    changed_.notify_all();
    return 0;
  }
  int cancel_async() override {
    std::lock_guard lock(mutex_);
    if (state_ == State::kStarting) {
      ++cancels_while_starting_;
      latched_ = latching_;
    }
    if (state_ == State::kRunning) state_ = State::kCanceling;  // ignored in any other state
    changed_.notify_all();
    return 0;
  }

  std::string library_version() const override { return "fake "; }
  int sample_rates(std::vector<double>& rates) override {
    rates = rates_;
    return 0;
  }
  int set_frequency(double hz, double& actual) override {
    actual = hz;
    if (setting_failure_ != 0) return setting_failure_;
    frequency_ = hz;
    if (!deliver_in_setter_) return 0;
    std::unique_lock lock(mutex_);
    if (state_ != State::kRunning) return 0;
    const BufferCallback callback = callback_;
    void* const ctx = ctx_;
    ++setter_callbacks_;
    lock.unlock();
    callback(buffer.data(), 256, ctx);
    lock.lock();
    --setter_callbacks_;
    changed_.notify_all();
    return 0;
  }
  int set_sample_rate(double hz, double& actual) override {
    actual = hz;
    if (setting_failure_ != 0) return setting_failure_;
    rate_ = hz;
    return 0;
  }
  int set_bandwidth(double hz, double& actual) override { return actual = hz, 0; }
  int bandwidth_after_rate_change(double before, double& actual) override {
    return actual = before, 0;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::kIdle;
  bool hold_start_ = false;
  std::atomic<bool> silent_{false};
  std::atomic<bool> deliver_in_setter_{false};
  bool latching_ = false, latched_ = false;
  std::vector<double> rates_;
  std::atomic<int> setting_failure_{0};
  std::atomic<double> frequency_{0}, rate_{0};
  BufferCallback callback_ = nullptr;  // of the read in progress
  void* ctx_ = nullptr;
  int setter_callbacks_ = 0;  // callbacks running on a setter's thread
  const std::vector<float> buffer = std::vector<float>(2 * 256, 0.5f);
  std::atomic<int> reads_{0}, cancels_while_starting_{0};
  std::atomic<int> callbacks_entered_{0}, callbacks_returned_{0};
};

}  // namespace layertest
