// norva-rx's recorder over the layer with a receiver whose read is slow to start: the control
// thread draws its progress line (reading the start time) before any buffer has come, the only
// moment nothing else orders that read after the start time's write. The threaded run
// (ThreadSanitizer) reports a start time written after the thread started.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "fake_adapter.h"
#include "receiver.h"
#include "recorder.h"
#include "sample_writer.h"

namespace {

// Standard error on a pipe while it lives, read on demand.
class StderrPipe {
 public:
  StderrPipe() {
    std::fflush(stderr);
    if (pipe(fds_) != 0) std::abort();
    saved_ = dup(STDERR_FILENO);
    dup2(fds_[1], STDERR_FILENO);
  }
  ~StderrPipe() {
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(fds_[1]);
    close(fds_[0]);
  }
  // Reads until the text holds `wanted`, at most a generous time.
  bool wait_for(const std::string& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (text_.find(wanted) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fds_[0], POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[512];
      const ssize_t n = read(fds_[0], buf, sizeof buf);
      if (n > 0) text_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
  std::string text_;
};

TEST(RecorderStart, ProgressDrawnBeforeTheFirstBufferReadsASetStartTime) {
  auto owned = std::make_unique<layertest::FakeAdapter>();
  layertest::FakeAdapter& fake = *owned;
  norva::receivers::Receiver rx(std::move(owned), norva::receivers::Selection{});
  char path[] = "/tmp/norva-recorder-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  constexpr uint64_t kSamples = 4096;
  norva::rx::SampleWriter writer;
  std::string error;
  ASSERT_TRUE(writer.open(path, stdout, norva::rx::Format::kCf32, 8e6, kSamples, error)) << error;

  norva::rx::RecordResult result;
  {
    StderrPipe err;
    fake.hold_start(true);  // the read stays starting: no buffer yet
    norva::rx::RecordPlan plan;
    plan.samples = kSamples;
    plan.rate_hz = 8e6;
    plan.progress = true;
    std::thread recording([&] { result = norva::rx::record(rx, writer, {}, plan); });
    const bool drawn = err.wait_for("norva-rx: 0 samples");
    fake.hold_start(false);
    recording.join();
    ASSERT_TRUE(drawn);
  }
  EXPECT_TRUE(writer.finish(error)) << error;
  EXPECT_EQ(result.written, kSamples);
  std::remove(path);
}

}  // namespace
