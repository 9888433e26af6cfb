#include "live_settings.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "norva.h"
#include "norva_sdr.h"

namespace livesettings {

namespace {

using Clock = std::chrono::steady_clock;

// The higher and the lower rate of each kind, and its buffer length: after a second at the
// higher rate, the lower one makes a stream paced from its start owe many seconds.
constexpr double kClassicRates[2] = {10e6, 8e6};
constexpr double kKestrelRates[2] = {4e6, 100e3};
constexpr uint32_t kClassicBuffer = 65536;
constexpr uint32_t kKestrelBuffer = 16384;
constexpr uint32_t kTransfers = 8;

// Buffers counted by the sample callback; waits end at a deadline, never by sleeping.
struct Stream {
  std::mutex mutex;
  std::condition_variable changed;
  long buffers = 0;
  bool ended = false;

  void add() {
    {
      std::lock_guard lock(mutex);
      ++buffers;
    }
    changed.notify_all();
  }
  void end() {
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    changed.notify_all();
  }
  bool wait_ended(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return ended; });
  }
  long count() {
    std::lock_guard lock(mutex);
    return buffers;
  }
  // Until `target` buffers have come; false when the limit passes or the read ends first.
  bool wait_for(long target, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, limit, [&] { return buffers >= target || ended; });
    return buffers >= target;
  }
};

void on_classic(float*, uint32_t, void* ctx) { static_cast<Stream*>(ctx)->add(); }
void on_kestrel(float*, uint32_t, norva_sdr_dev_t*, void* ctx) { static_cast<Stream*>(ctx)->add(); }

// The receiver behind one interface, whichever library drives it.
class Receiver {
 public:
  explicit Receiver(Kind kind) : kind_(kind) {}
  ~Receiver() {
    if (classic_ != nullptr) norva_rx_close(classic_);
    if (kestrel_ != nullptr) norva_sdr_close(kestrel_);
  }
  int open() {
    return kind_ == Kind::kClassic ? norva_rx_open(&classic_, 0) : norva_sdr_open(&kestrel_, 0);
  }
  double rate(int which) const {
    return kind_ == Kind::kClassic ? kClassicRates[which] : kKestrelRates[which];
  }
  int read(Stream& stream) {
    return kind_ == Kind::kClassic
               ? norva_rx_read_async(classic_, on_classic, &stream, kTransfers, kClassicBuffer)
               : norva_sdr_read_async(kestrel_, on_kestrel, &stream, kTransfers, kKestrelBuffer);
  }
  long buffers_per_second(int which) const {
    const uint32_t length = kind_ == Kind::kClassic ? kClassicBuffer : kKestrelBuffer;
    return static_cast<long>(rate(which) / length);
  }
  void cancel() {
    if (kind_ == Kind::kClassic) {
      norva_rx_cancel_async(classic_);
    } else {
      norva_sdr_cancel_async(kestrel_);
    }
  }
  // One round of settings; the number of setters that failed.
  int set(int round) {
    const double hz = 433.92e6 + 25e3 * round;
    const unsigned lna = static_cast<unsigned>(round % 4);
    const unsigned vga = static_cast<unsigned>(round * 5 % 32);
    const double sample_rate = rate(round % 2 == 0 ? 1 : 0);
    int failed = 0;
    if (kind_ == Kind::kClassic) {
      failed += norva_rx_set_frequency(classic_, hz, nullptr) != 0;
      failed += norva_rx_set_lna_gain(classic_, lna) != 0;
      failed += norva_rx_set_vga_gain(classic_, vga) != 0;
      failed += norva_rx_set_samplerate(classic_, sample_rate, nullptr) != 0;
    } else {
      failed += norva_sdr_set_frequency(kestrel_, hz) != 0;
      failed += norva_sdr_set_lna_gain(kestrel_, lna) != 0;
      failed += norva_sdr_set_vga_gain(kestrel_, vga) != 0;
      failed += norva_sdr_set_samplerate(kestrel_, sample_rate) != 0;
    }
    return failed;
  }
  int set_rate(int which) {
    return kind_ == Kind::kClassic ? norva_rx_set_samplerate(classic_, rate(which), nullptr)
                                   : norva_sdr_set_samplerate(kestrel_, rate(which));
  }

 private:
  Kind kind_;
  norva_dev_t* classic_ = nullptr;
  norva_sdr_dev_t* kestrel_ = nullptr;
};

std::string seconds(Clock::duration d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
  return text;
}

}  // namespace

Outcome run(Kind kind, int rounds, std::chrono::milliseconds limit) {
  Outcome outcome;
  Receiver receiver(kind);
  if (const int rc = receiver.open(); rc != 0) {
    outcome.failure = "open failed: " + std::to_string(rc);
    return outcome;
  }
  outcome.setter_failures += receiver.set_rate(0) != 0;
  Stream stream;
  std::thread reader([&] {
    outcome.read_result = receiver.read(stream);
    stream.end();
  });

  // A second of samples at the higher rate first (however long the emulation takes).
  if (!stream.wait_for(receiver.buffers_per_second(0), limit * 10)) {
    outcome.failure = "the stream did not start";
  }
  for (int round = 0; round < rounds && outcome.failure.empty(); ++round) {
    const auto start = Clock::now();
    outcome.setter_failures += receiver.set(round);
    const auto took = Clock::now() - start;
    if (took > limit) {
      outcome.failure = "round " + std::to_string(round) + " of setters took " + seconds(took);
    } else if (!stream.wait_for(stream.count() + 2, limit)) {
      outcome.failure = "no buffer within " + seconds(limit) + " after round " +
                        std::to_string(round) + " of setters";
    }
    ++outcome.rounds;
  }
  // A cancel that comes before the read has started is not seen: repeat it until the read ends.
  do {
    receiver.cancel();
  } while (!stream.wait_ended(std::chrono::milliseconds(100)));
  reader.join();
  outcome.buffers = stream.count();
  return outcome;
}

std::string describe(const Outcome& o) {
  return "rounds " + std::to_string(o.rounds) + " setter failures " +
         std::to_string(o.setter_failures) + " buffers " + std::to_string(o.buffers) + " read " +
         std::to_string(o.read_result) + (o.failure.empty() ? "" : ": " + o.failure);
}

}  // namespace livesettings
