// norva_sdr_convert_all on whole buffers, bit for bit against the plain reference: flag
// words, exchanged halves, scan tags, direct sampling and short buffers. Runs on a record
// created in-process, as any caller of the exported conversion may hold one.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device_record.h"
#include "norva_sdr.h"
#include "reference_convert_all.h"
#include "sample_words.h"

using norva_test::KestrelReference;

namespace {

// Lets the unique_ptr return a record through release_record, so each test's record is freed even
// when an ASSERT leaves the test early.
struct RecordDeleter {
  void operator()(norva_sdr_dev_t* d) const { norva_sdr::release_record(d); }
};
using Record = std::unique_ptr<norva_sdr_dev_t, RecordDeleter>;

// A record as open leaves it.
Record fresh_record() {
  Record r(norva_sdr::allocate_record());
  // The DC estimates start at 8192, the middle of the 14-bit range that the 0x3FFF masks below
  // keep, and both lane scales start at full scale.
  r->dc_estimate[0] = r->dc_estimate[1] = 8192.0f;
  r->lane_scale[0] = r->lane_scale[1] = norva::common::kFullScale;
  return r;
}

// Stores the word little-endian, low byte first, which is how word_of and KestrelReference::word
// read it back; for example 0x2AAA becomes the bytes 0xAA, 0x2A.
void set_word(std::vector<uint8_t>& raw, size_t index, uint16_t value) {
  raw[2 * index] = static_cast<uint8_t>(value & 0xFF);
  raw[2 * index + 1] = static_cast<uint8_t>(value >> 8);
}

// One row of the table: a buffer's length, its flag bits, and the scan and direct-sampling
// settings, with the iq_order and scan_position the converted record must end with.
struct BufferCase {
  const char* name;
  uint64_t bytes;
  uint16_t flags0, flags1;  // bits 15/14 put into words 0 and 1
  bool scanning;
  std::optional<uint16_t> tag_position;  // tag at the start of the half taken first
  uint32_t direct_sampling;
  int expected_iq_order;
  int expected_scan_position;  // when scanning (else it stays at its starting value 7)
};

class ConvertAllTest : public ::testing::TestWithParam<BufferCase> {};

TEST_P(ConvertAllTest, MatchesThePlainReferenceBitForBit) {
  const BufferCase c = GetParam();
  // Makes the buffer exactly c.bytes long, including the short cases of 50000, 1000 and 2 bytes.
  auto raw = norva::test::make_raw(norva::test::Pattern::kSignal, c.bytes, 42);
  raw.resize(c.bytes);
  // The halves count as exchanged only when bit 14 is set in both word 0 and word 1, so kExchanged
  // in just one word leaves them in order.
  const bool exchanged = ((c.flags0 & c.flags1) & 0x4000) != 0;
  if (c.tag_position) {
    // When the halves are exchanged, the half taken first starts at word 8192 (byte 16384), so the
    // tag is written there instead of at word 0.
    const size_t at = exchanged ? 8192 : 0;
    set_word(raw, at, 0x2AAA);
    set_word(raw, at + 1, 0x1555);
    set_word(raw, at + 2, static_cast<uint16_t>(*c.tag_position | 0xF000));
    set_word(raw, at + 3, *c.tag_position);
  }
  // The flags replace bits 15 and 14 of words 0 and 1 while keeping the low 14 bits. A 2-byte
  // buffer has no word 1, so it is left without flags.
  if (c.bytes >= 4) {
    set_word(raw, 0, static_cast<uint16_t>((KestrelReference::word(raw, 0) & 0x3FFF) | c.flags0));
    set_word(raw, 1, static_cast<uint16_t>((KestrelReference::word(raw, 1) & 0x3FFF) | c.flags1));
  }

  // Two buffers in a row, so the state carried from the first shapes the second.
  Record dev = fresh_record();
  dev->scan_active = c.scanning ? 1 : 0;
  dev->scan_position = 7;
  dev->direct_sampling = static_cast<int32_t>(c.direct_sampling);
  // Lane 1 starts at 0.9 of full scale, so lane calibration has a difference to work on.
  dev->lane_scale[1] = 0.9f * norva::common::kFullScale;
  // The reference copies the record's starting state, and from then on it carries its own state
  // next to the record's.
  KestrelReference ref = KestrelReference::of(*dev);
  for (int round = 0; round < 2; ++round) {
    // One float per 16-bit word plus one extra, all set to -7, so any float written past the
    // converted part shows up in the memcmp. For example, 262144 bytes give 131072 floats plus
    // one.
    std::vector<float> out(c.bytes / 2 + 1, -7.0f);
    std::vector<float> expected(c.bytes / 2 + 1, -7.0f);
    // The conversion gets a fresh copy each round because convert_all can rewrite the buffer in
    // place (the tag test checks this), while the reference reads raw unchanged.
    std::vector<uint8_t> input = raw;
    norva_sdr_convert_all(dev.get(), input.data(), c.bytes, out.data());
    ref.convert_all(raw, expected.data());
    ASSERT_EQ(std::memcmp(out.data(), expected.data(), out.size() * sizeof(float)), 0)
        << c.name << " round " << round;
    EXPECT_EQ(dev->iq_order, c.expected_iq_order);
    EXPECT_EQ(dev->scan_position, c.scanning ? c.expected_scan_position : 7);
    // After each round, the DC estimates, amplitude averages and lane scales must match the
    // reference bit for bit, so the state carried into the second round is the same on both sides.
    EXPECT_EQ(std::memcmp(dev->dc_estimate, ref.dc, sizeof ref.dc), 0);
    EXPECT_EQ(std::memcmp(dev->amplitude_average, ref.avg, sizeof ref.avg), 0);
    EXPECT_EQ(std::memcmp(dev->lane_scale, ref.scale, sizeof ref.scale), 0);
  }
}

// Bit 15 and bit 14 of the first two words.
constexpr uint16_t kStraight = 0x8000;
constexpr uint16_t kExchanged = 0x4000;

INSTANTIATE_TEST_SUITE_P(
    Table, ConvertAllTest,
    ::testing::Values(
        BufferCase{"straight", 262144, kStraight, kStraight, false, {}, 0, 1, 0},
        BufferCase{"swapped_one_flag", 262144, kStraight, 0, false, {}, 0, 0, 0},
        BufferCase{"exchanged_straight",
                   262144,
                   kStraight | kExchanged,
                   kStraight | kExchanged,
                   false,
                   {},
                   0,
                   1,
                   0},
        BufferCase{
            "exchanged_swapped", 65536, kExchanged, kExchanged | kStraight, false, {}, 0, 0, 0},
        BufferCase{"tag_recognised", 262144, kStraight, kStraight, true, 3, 0, 1, 3},
        BufferCase{"tag_in_exchanged_half", 262144, kStraight | kExchanged, kStraight | kExchanged,
                   true, 5, 0, 1, 5},
        BufferCase{"untagged_while_scanning", 262144, kStraight, kStraight, true, {}, 0, 1, -1},
        BufferCase{"tag_while_not_scanning", 262144, kStraight, kStraight, false, 3, 0, 1, 0},
        BufferCase{"direct_sampling", 262144, kStraight, kStraight, false, {}, 1, 1, 0},
        BufferCase{"direct_sampling_exchanged", 65536, kExchanged, kExchanged, false, {}, 1, 0, 0},
        // A short synchronous read: the floats after the last whole chunk stay as they were.
        BufferCase{"short_exchanged_read",
                   50000,
                   kStraight | kExchanged,
                   kStraight | kExchanged,
                   false,
                   {},
                   0,
                   1,
                   0},
        BufferCase{"short_straight_read", 1000, kStraight, kStraight, true, {}, 0, 1, -1},
        BufferCase{"tiny", 2, 0, 0, true, {}, 0, 0, -1}),
    [](const ::testing::TestParamInfo<BufferCase>& p) { return std::string(p.param.name); });

// Reads a little-endian word straight from a byte pointer, so it sees the buffer after conversion
// has changed it.
uint16_t word_of(const uint8_t* p, size_t index) {
  return static_cast<uint16_t>(p[2 * index] | (p[2 * index + 1] << 8));
}

TEST(ConvertAll, TagIsReplacedByTheTwoSamplesAfterIt) {
  auto raw = norva::test::make_raw(norva::test::Pattern::kSignal, 4096, 9);
  // Bits 15 and 14 set in the tag words (bit 14 not in both: the halves are in order).
  const uint16_t words[4] = {0xEAAA, 0x9555, 0x0003, 0x0007};
  for (size_t i = 0; i < 4; ++i) set_word(raw, i, words[i]);
  Record dev = fresh_record();
  dev->scan_active = 1;
  std::vector<float> out(2048);
  norva_sdr_convert_all(dev.get(), raw.data(), 4096, out.data());
  EXPECT_EQ(dev->scan_position, 3);
  EXPECT_EQ(dev->iq_order, 1);
  // The four tag words, which are two samples of two words each, now hold copies of words 4 to 7.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(word_of(raw.data(), i), word_of(raw.data(), i + 4));
}

// With direct sampling nothing calibrates, so the exchanged conversion equals the plain one
// on the buffer put back in time order: quarter 2, 1, 4, 3 of a 65536-byte buffer.
TEST(ConvertAll, ExchangedHalvesComeOutInTimeOrder) {
  auto raw = norva::test::make_raw(norva::test::Pattern::kSignal, 65536, 5);
  // Each 16384-byte quarter is 8192 words, and the two outputs of 32768 floats cover the whole
  // 65536 bytes.
  raw.resize(65536);
  set_word(raw, 0, static_cast<uint16_t>(KestrelReference::word(raw, 0) | 0x4000));
  set_word(raw, 1, static_cast<uint16_t>(KestrelReference::word(raw, 1) | 0x4000));
  std::vector<uint8_t> in_time_order;
  for (size_t quarter : {1, 0, 3, 2}) {
    in_time_order.insert(in_time_order.end(), raw.begin() + 16384 * quarter,
                         raw.begin() + 16384 * (quarter + 1));
  }
  Record exchanged = fresh_record();
  Record plain = fresh_record();
  exchanged->direct_sampling = plain->direct_sampling = 1;
  std::vector<float> a(32768), b(32768);
  norva_sdr_convert_all(exchanged.get(), raw.data(), raw.size(), a.data());
  norva_sdr_convert_buff(plain.get(), in_time_order.data(), in_time_order.size(), b.data());
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

TEST(ConvertBuff, IsThePlainConversionWithTheKestrelFactor) {
  auto raw = norva::test::make_raw(norva::test::Pattern::kFlagBits, 65536, 11);
  Record dev = fresh_record();
  dev->iq_order = 1;
  KestrelReference ref = KestrelReference::of(*dev);
  std::vector<float> out(32768), expected(32768);
  // Three rounds, so the amplitude averages carried from one call into the next must follow the
  // reference each time.
  for (int round = 0; round < 3; ++round) {
    norva_sdr_convert_buff(dev.get(), raw.data(), 65536, out.data());
    norva::common::ConversionState s = ref.view();
    norva::common::reference::convert(s, raw.data(), 65536, expected.data(),
                                      norva::common::kKestrelCalibrationFactor);
    ASSERT_EQ(std::memcmp(out.data(), expected.data(), out.size() * sizeof(float)), 0);
  }
  EXPECT_EQ(std::memcmp(dev->amplitude_average, ref.avg, sizeof ref.avg), 0);
}

TEST(Calibrate, SmoothsWithTheKestrelFactor) {
  auto raw = norva::test::make_raw(norva::test::Pattern::kSignal, 4096, 3);
  Record dev = fresh_record();
  norva_sdr_calibrate(dev.get(), raw.data(), 4096);
  KestrelReference ref;
  norva::common::ConversionState s = ref.view();
  norva::common::reference::calibrate(s, raw.data(), 4096, 0.0001f);
  EXPECT_EQ(dev->amplitude_average[0], ref.avg[0]);
  EXPECT_EQ(dev->amplitude_average[1], ref.avg[1]);
  // A positive average shows that calibration changed the record and did not just leave a zero
  // that the reference also left.
  EXPECT_GT(dev->amplitude_average[0], 0.0f);
}

}  // namespace
