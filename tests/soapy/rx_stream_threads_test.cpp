// The receive stream under calls from several threads, in SoapyRemote's pattern: one thread
// reads (readStream and the direct buffer calls) while another activates and deactivates the
// stream over and over, and closing comes from a third. Each buffer of the fake receiver holds
// one value throughout, so a buffer that changes while a consumer holds it, or arrives torn,
// shows that a run reset or refilled what a consumer held. A channel rate's stream, its channel
// thread made anew at each change and restart, under the same calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "rx_stream.h"
#include "stub_adapter.h"

namespace norva::soapy {
namespace {

constexpr uint32_t kBufferLength = 256;
constexpr std::chrono::milliseconds kReadWait{20};

// Delivers buffers, each made by fill(), until cancelled, with `pause` between them (a
// receiver's pace); like the libraries, a cancel before the read has started is ignored.
class PacedAdapter : public layertest::StubAdapter {
 public:
  explicit PacedAdapter(std::chrono::microseconds pause) : pause_(pause) {}
  int read_async(receivers::BufferCallback callback, void* ctx, uint32_t,
                 uint32_t samples) override {
    std::vector<float> buffer(2 * samples);
    std::unique_lock<std::mutex> lock(mutex_);
    reading_ = true;
    while (!cancelled_) {
      lock.unlock();
      fill(buffer);
      callback(buffer.data(), samples, ctx);
      lock.lock();
      changed_.wait_for(lock, pause_, [&] { return cancelled_; });
    }
    reading_ = cancelled_ = false;
    return 0;
  }
  int cancel_async() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (reading_) {
      cancelled_ = true;
      changed_.notify_all();
    }
    return 0;
  }

 protected:
  // The streaming thread: the next buffer's interleaved I/Q.
  virtual void fill(std::vector<float>& buffer) = 0;

 private:
  const std::chrono::microseconds pause_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reading_ = false;
  bool cancelled_ = false;
};

// Each buffer of one value (a counter).
class FlowingAdapter final : public PacedAdapter {
 public:
  FlowingAdapter() : PacedAdapter(std::chrono::microseconds(50)) {}

 private:
  void fill(std::vector<float>& buffer) override {
    std::fill(buffer.begin(), buffer.end(), static_cast<float>(++value_));
  }
  uint32_t value_ = 0;  // the streaming thread's only
};

bool all_equal(const float* samples, size_t count) {
  for (size_t i = 1; i < count; ++i) {
    if (samples[i] != samples[0]) return false;
  }
  return true;
}

TEST(StreamThreads, ReadingWhileAnotherThreadActivatesAndDeactivatesNeverLosesWhatItHolds) {
  receivers::Receiver rx(std::make_unique<FlowingAdapter>(), receivers::Selection{});
  StreamConfig config;
  config.buffer_length = kBufferLength;
  config.ring_slots = 4;
  RxStream stream(rx, config, nullptr);

  std::atomic<bool> done{false};
  std::atomic<int> buffers_read{0};
  std::atomic<int> faults{0};
  std::thread reader([&] {
    std::vector<float> out(2 * kBufferLength);
    for (bool direct = false; !done; direct = !direct) {
      StreamUse use(stream);
      if (!use.entered()) return;
      if (direct) {
        size_t slot = 0;
        const void* data = nullptr;
        size_t elements = 0;
        if (stream.acquire(kReadWait, slot, data, elements) != RxStream::Result::kData) continue;
        const auto* samples = static_cast<const float*>(data);
        const float first = samples[0];
        std::this_thread::yield();  // a run starting meanwhile must leave the slot alone
        if (!all_equal(samples, 2 * elements) || samples[0] != first) ++faults;
        stream.release(slot);
      } else {
        size_t copied = 0;
        if (stream.read(out.data(), kBufferLength / 2, kReadWait, copied) !=
            RxStream::Result::kData) {
          continue;
        }
        if (!all_equal(out.data(), 2 * copied)) ++faults;
      }
      ++buffers_read;
    }
  });
  std::thread status([&] {
    while (!done) {
      StreamUse use(stream);
      if (!use.entered()) return;
      stream.wait_for_drop(kReadWait);
    }
  });

  for (int i = 0; i < 1000; ++i) {
    stream.activate();
    if (i % 2 == 0) stream.activate();  // already streaming: nothing
    stream.deactivate();
  }
  // The last run goes on until the reader has had some of it.
  stream.activate();
  const int before = buffers_read;
  while (buffers_read < before + 10) std::this_thread::yield();
  done = true;
  std::thread closer([&] { stream.close(); });
  closer.join();
  reader.join();
  status.join();
  EXPECT_EQ(faults, 0);
  EXPECT_GT(buffers_read, 0);
}

// Delivers a tone at kToneHz of an 8 MS/s band, phase-continuous across buffers, one buffer
// every 2 ms until cancelled.
constexpr double kBand = 8e6, kToneHz = 50000.0;
class ToneAdapter final : public PacedAdapter {
 public:
  ToneAdapter() : PacedAdapter(std::chrono::milliseconds(2)) {}

 private:
  void fill(std::vector<float>& buffer) override {
    const std::complex<double> step = std::polar(1.0, 2 * M_PI * kToneHz / kBand);
    for (std::size_t i = 0; i + 1 < buffer.size(); i += 2) {
      buffer[i] = static_cast<float>(0.5 * phasor_.real());
      buffer[i + 1] = static_cast<float>(0.5 * phasor_.imag());
      phasor_ *= step;
    }
    phasor_ /= std::abs(phasor_);
  }
  std::complex<double> phasor_ = 1.0;  // the streaming thread's only
};

// A channel rate's stream while a reader reads and the rate changes back and forth (each
// change restarting the stream with a new channel thread) and the stream is deactivated and
// activated: afterwards a stretch without a drop holds the tone at its offset in the channel
// (50 kHz of 250 kS/s: 0.2 cycles per sample) at its level.
TEST(StreamThreads, ChannelStreamThroughRateChangesAndRestarts) {
  receivers::Receiver rx(std::make_unique<ToneAdapter>(), receivers::Selection{});
  StreamConfig config;
  config.buffer_length = 8192;
  config.ring_slots = 8;
  RxStream stream(rx, config, nullptr);
  const ChannelChoice narrow{kBand, 250000}, wide{kBand, 2400000};
  stream.set_channel(narrow);

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    std::vector<std::complex<float>> out(4096);
    while (!done) {
      StreamUse use(stream);
      if (!use.entered()) return;
      size_t copied = 0;
      if (stream.read(out.data(), out.size(), kReadWait, copied) == RxStream::Result::kData)
        ++reads;
    }
  });
  stream.activate();
  for (int i = 0; i < 20; ++i) {
    stream.set_channel(wide);
    stream.set_channel(i % 4 == 0 ? ChannelChoice{} : narrow);  // now and then the band itself
    stream.set_channel(narrow);
    stream.deactivate();
    stream.activate();
  }
  const int before = reads;
  while (reads < before + 5) std::this_thread::yield();
  done = true;
  reader.join();

  // 8000 samples in a row (a drop on a busy machine starts the stretch again).
  std::vector<std::complex<float>> got, out(4096);
  for (int tries = 0; got.size() < 8000 && tries < 10000; ++tries) {
    size_t copied = 0;
    const RxStream::Result r =
        stream.read(out.data(), out.size(), std::chrono::seconds(30), copied);
    if (r == RxStream::Result::kOverflow) got.clear();
    if (r == RxStream::Result::kData) got.insert(got.end(), out.begin(), out.begin() + copied);
  }
  ASSERT_GE(got.size(), 8000u);
  std::complex<double> a = 0;
  const size_t from = got.size() / 2;
  for (size_t n = from; n < got.size(); ++n)
    a += std::complex<double>(got[n]) *
         std::polar(1.0, -2 * M_PI * std::fmod(0.2 * static_cast<double>(n), 1.0));
  a /= static_cast<double>(got.size() - from);
  EXPECT_NEAR(20 * std::log10(std::abs(a) / 0.5), 0.0, 0.5);
  stream.close();
}

}  // namespace
}  // namespace norva::soapy
