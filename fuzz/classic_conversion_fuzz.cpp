// Every sample conversion and calibration kernel (the classic library's smoothing) against the
// plain reference, bit for bit, on arbitrary raw buffers and record states.
// Input: 2 bytes of options, 12 bytes of state, then the raw buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "check.h"
#include "sample_conversion.h"

namespace {

using norva::common::ConversionState;

struct Lanes {
  float dc[2];
  float avg[2];
  float scale[2];
};

// A finite state value from 16 raw bits: DC estimates near mid-scale, positive amplitudes
// and scales around the full-scale factor.
float from_bits(const std::uint8_t* p, float base, float step) {
  const auto v = static_cast<std::int16_t>(p[0] | (p[1] << 8));
  return base + step * static_cast<float>(v);
}

bool same_bits(const void* a, const void* b, std::size_t n) { return std::memcmp(a, b, n) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 14) return 0;
  const int direct_sampling = data[0] & 1;
  const int iq_order = (data[0] >> 1) & 1;
  const bool calibrate_only = (data[1] & 1) != 0;
  Lanes start{};
  start.dc[0] = from_bits(data + 2, 8192.0f, 0.25f);
  start.dc[1] = from_bits(data + 4, 8192.0f, 0.25f);
  start.avg[0] = from_bits(data + 6, 40000.0f, 1.0f);
  start.avg[1] = from_bits(data + 8, 40000.0f, 1.0f);
  start.scale[0] = norva::common::kFullScale;
  start.scale[1] =
      from_bits(data + 10, norva::common::kFullScale, norva::common::kFullScale / 65536.0f);
  // The raw buffer in memory of its own, so reads past it are caught as well.
  const std::size_t bytes = size - 14;
  std::vector<std::uint8_t> raw(data + 14, data + size);

  const std::size_t floats = bytes / 16 * 8;  // whole blocks of four complex samples
  // Exactly as many floats as the conversion may write: AddressSanitizer reports any write
  // past the end.
  auto out_plain = std::make_unique<float[]>(floats);
  Lanes plain = start;
  ConversionState ps{plain.dc, plain.avg, plain.scale, direct_sampling, iq_order};
  if (calibrate_only) {
    norva::common::reference::calibrate(ps, raw.data(), bytes,
                                        norva::common::kClassicCalibrationFactor);
  } else {
    norva::common::reference::convert(ps, raw.data(), bytes, out_plain.get(),
                                      norva::common::kClassicCalibrationFactor);
  }

  // Every kernel built here, not only the library's choice.
  for (const norva::common::ConversionKernel& kernel : norva::common::conversion_kernels()) {
    Lanes fast = start;
    ConversionState fs{fast.dc, fast.avg, fast.scale, direct_sampling, iq_order};
    if (calibrate_only) {
      kernel.calibrate(fs, raw.data(), bytes, norva::common::kClassicCalibrationFactor);
    } else {
      auto out_fast = std::make_unique<float[]>(floats);
      kernel.convert(fs, raw.data(), bytes, out_fast.get(),
                     norva::common::kClassicCalibrationFactor);
      FUZZ_CHECK(same_bits(out_fast.get(), out_plain.get(), floats * sizeof(float)));
    }
    FUZZ_CHECK(same_bits(&fast, &plain, sizeof fast));
  }
  return 0;
}
