// The kestrel library's whole-buffer conversion (norva_sdr_convert_all) against the plain
// reference, bit for bit, with arbitrary flag words, scan tags and record states. The output
// array holds exactly what the reference fills, so AddressSanitizer reports any write past it.
// Input: 2 bytes of options, 12 bytes of state, then a piece of raw buffer that is repeated
// (up to 64 times) so that buffers with exchanged 32768-byte halves occur too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "check.h"
#include "device_record.h"
#include "norva_sdr.h"
#include "reference_convert_all.h"

namespace {

float from_bits(const std::uint8_t* p, float base, float step) {
  const auto v = static_cast<std::int16_t>(p[0] | (p[1] << 8));
  return base + step * static_cast<float>(v);
}

struct RecordDeleter {
  void operator()(norva_sdr_dev_t* d) const { norva_sdr::release_record(d); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 14) return 0;
  std::unique_ptr<norva_sdr_dev_t, RecordDeleter> dev(norva_sdr::allocate_record());
  dev->direct_sampling = data[0] & 1;
  dev->scan_active = (data[0] >> 1) & 1;
  dev->scan_position = 7;
  dev->iq_order = (data[0] >> 2) & 1;
  dev->dc_estimate[0] = from_bits(data + 2, 8192.0f, 0.25f);
  dev->dc_estimate[1] = from_bits(data + 4, 8192.0f, 0.25f);
  dev->amplitude_average[0] = from_bits(data + 6, 40000.0f, 1.0f);
  dev->amplitude_average[1] = from_bits(data + 8, 40000.0f, 1.0f);
  dev->lane_scale[0] = norva::common::kFullScale;
  dev->lane_scale[1] =
      from_bits(data + 10, norva::common::kFullScale, norva::common::kFullScale / 65536.0f);

  std::vector<std::uint8_t> raw;
  const std::size_t repeats = 1 + data[1] % 64;
  for (std::size_t k = 0; k < repeats; ++k) raw.insert(raw.end(), data + 14, data + size);
  const std::uint64_t bytes = raw.size();

  norva_test::KestrelReference plain = norva_test::KestrelReference::of(*dev);
  // What the reference fills: whole 16-byte blocks, or whole 32768-byte chunks when the flag
  // words say the halves are exchanged.
  bool exchanged = false;
  if (bytes >= 4) {
    const auto w = [&](std::size_t i) {
      return static_cast<std::uint16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
    };
    exchanged = ((w(0) & w(1)) & 0x4000) != 0;
  }
  const std::size_t floats = exchanged ? bytes / 32768 * 16384 : bytes / 16 * 8;
  auto out_fast = std::make_unique<float[]>(floats);
  auto out_plain = std::make_unique<float[]>(floats);
  plain.convert_all(raw, out_plain.get());
  norva_sdr_convert_all(dev.get(), raw.data(), bytes, out_fast.get());

  FUZZ_CHECK(std::memcmp(out_fast.get(), out_plain.get(), floats * sizeof(float)) == 0);
  FUZZ_CHECK(std::memcmp(dev->dc_estimate, plain.dc, sizeof plain.dc) == 0);
  FUZZ_CHECK(std::memcmp(dev->amplitude_average, plain.avg, sizeof plain.avg) == 0);
  FUZZ_CHECK(std::memcmp(dev->lane_scale, plain.scale, sizeof plain.scale) == 0);
  FUZZ_CHECK(dev->iq_order == plain.iq_order);
  FUZZ_CHECK(dev->scan_position == plain.scan_position);
  return 0;
}
