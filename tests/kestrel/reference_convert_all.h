// The whole-buffer conversion of the kestrel receiver written out step by step on top of the
// plain reference kernels, for bit-for-bit comparison with norva_sdr_convert_all.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "device_record.h"
#include "sample_conversion.h"

namespace norva_test {

// The conversion and scanning state of a record, copied out so the reference can run apart.
struct KestrelReference {
  float dc[2] = {8192.0f, 8192.0f};
  float avg[2] = {0.0f, 0.0f};
  float scale[2] = {norva::common::kFullScale, norva::common::kFullScale};
  int direct_sampling = 0;
  int iq_order = 0;
  int scan_active = 0;
  int scan_position = 0;

  static KestrelReference of(const norva_sdr_dev& d) {
    KestrelReference r;
    std::memcpy(r.dc, d.dc_estimate, sizeof r.dc);
    std::memcpy(r.avg, d.amplitude_average, sizeof r.avg);
    std::memcpy(r.scale, d.lane_scale, sizeof r.scale);
    r.direct_sampling = d.direct_sampling;
    r.iq_order = d.iq_order;
    r.scan_active = d.scan_active;
    r.scan_position = d.scan_position;
    return r;
  }

  norva::common::ConversionState view() {
    return norva::common::ConversionState{dc, avg, scale, direct_sampling, iq_order};
  }

  static uint16_t word(const std::vector<uint8_t>& raw, size_t index) {
    return static_cast<uint16_t>(raw[2 * index] | (raw[2 * index + 1] << 8));
  }

  // Converts `raw` (a copy: the tag is replaced in it) into out.
  void convert_all(std::vector<uint8_t> raw, float* out) {
    const float factor = norva::common::kKestrelCalibrationFactor;
    const uint64_t n = raw.size();
    bool exchanged = false;
    if (n >= 4) {
      const uint16_t f = word(raw, 0) & word(raw, 1);
      iq_order = (f >> 15) & 1;
      exchanged = ((f >> 14) & 1) != 0;
    }
    if (scan_active) {
      scan_position = -1;
      const size_t first = exchanged ? 8192 : 0;  // in words
      if (n >= 2 * first + 16 && (word(raw, first) & 0x3FFF) == 0x2AAA &&
          (word(raw, first + 1) & 0x3FFF) == 0x1555) {
        scan_position = word(raw, first + 2) & word(raw, first + 3);
        for (size_t b = 0; b < 8; ++b) raw[2 * first + b] = raw[2 * first + 8 + b];
      }
    }
    norva::common::ConversionState s = view();
    if (direct_sampling == 0) norva::common::reference::calibrate(s, raw.data(), n / 16, factor);
    if (!exchanged) {
      norva::common::reference::convert(s, raw.data(), n, out, factor);
    } else {
      for (uint64_t c = 0; c < n / 32768; ++c) {
        norva::common::reference::convert(s, raw.data() + 32768 * c + 16384, 16384, out + 16384 * c,
                                          factor);
        norva::common::reference::convert(s, raw.data() + 32768 * c, 16384, out + 16384 * c + 8192,
                                          factor);
      }
    }
  }
};

}  // namespace norva_test
