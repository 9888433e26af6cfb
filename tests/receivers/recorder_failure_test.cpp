// norva-rx's recorder over the layer when what it feeds throws (the spectrum running out of
// memory, say): the recording ends with that failure's text, both of its threads joined and the
// receiver's read ended, and the file holds every block written before, whole, with a WAV
// header that counts exactly those samples.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include "fake_adapter.h"
#include "receiver.h"
#include "recorder.h"
#include "sample_writer.h"

namespace {

using norva::rx::Format;

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

TEST(RecorderFailure, AThrowingAnalysisEndsTheRecordingWithItsTextAndTheFileWhole) {
  struct Case {
    Format format;
    std::size_t header, sample_bytes;
  } cases[] = {{Format::kCf32, 0, 8}, {Format::kCs16, 0, 4}, {Format::kWav, 44, 4}};
  constexpr std::uint64_t kWanted = 64 * 256;  // the stand-in delivers blocks of 256 samples
  constexpr int kThrowingBlock = 3;
  for (const Case& c : cases) {
    auto owned = std::make_unique<layertest::FakeAdapter>();
    layertest::FakeAdapter& fake = *owned;
    norva::receivers::Receiver rx(std::move(owned), norva::receivers::Selection{});
    char path[] = "/tmp/norva-recorder-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    norva::rx::SampleWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(path, stdout, c.format, 8e6, kWanted, error)) << error;

    int blocks = 0;
    const norva::rx::BlockAnalysis analysis = [&blocks](const float*, std::size_t) {
      if (++blocks == kThrowingBlock) throw std::runtime_error("the analysis ran out of memory");
    };
    norva::rx::RecordPlan plan;
    plan.samples = kWanted;
    plan.rate_hz = 8e6;
    const norva::rx::RecordResult result = norva::rx::record(rx, writer, analysis, plan);

    EXPECT_EQ(result.failure, "the analysis ran out of memory");
    EXPECT_EQ(result.write_error, "");
    EXPECT_EQ(blocks, kThrowingBlock);  // nothing is fed after the failure
    EXPECT_EQ(result.written, kThrowingBlock * 256u);
    EXPECT_EQ(fake.state(), layertest::FakeAdapter::State::kIdle);
    ASSERT_TRUE(writer.finish(error)) << error;
    const std::string bytes = file_bytes(path);
    EXPECT_EQ(bytes.size(), c.header + result.written * c.sample_bytes);
    if (c.header != 0 && bytes.size() >= c.header) {
      EXPECT_EQ(le32(bytes, 4), 36 + result.written * 4);
      EXPECT_EQ(le32(bytes, 40), result.written * 4);
    }
    std::remove(path);
  }
}

}  // namespace
