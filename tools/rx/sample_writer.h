// Writes complex samples to the recording in its format: cf32, cs16 or a WAV file.
#pragma once

#include "rx_options.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace norva::rx {

// Largest recording a WAV file holds (its sizes are 32-bit).
inline constexpr uint64_t kMaxWavSamples = (0xFFFFFFFFull - 36) / 4;

class SampleWriter {
 public:
  SampleWriter() = default;
  ~SampleWriter();
  SampleWriter(const SampleWriter&) = delete;
  SampleWriter& operator=(const SampleWriter&) = delete;

  // Opens `path` ("-": `stdout_stream`) and, for WAV, writes the header for `expected`
  // samples at `rate_hz`. False with `error` set when the file cannot be written.
  bool open(const std::string& path, FILE* stdout_stream, Format format, double rate_hz,
            uint64_t expected, std::string& error);
  // Appends whole samples (interleaved I/Q floats).
  bool write(const float* iq, size_t samples, std::string& error);
  // Flushes, patches a WAV header to `written()` samples when that differs from the
  // expected count and the file can be rewritten, and closes.
  bool finish(std::string& error);

  uint64_t written() const { return written_; }

 private:
  bool fail(std::string& error, const char* what);

  FILE* file_ = nullptr;
  bool owns_ = false;
  std::string path_;
  Format format_ = Format::kCf32;
  uint64_t expected_ = 0;
  uint64_t written_ = 0;
  std::vector<int16_t> scratch_;
};

// cs16 and WAV sample value: x scaled by 32767, rounded, clamped to the int16 range.
int16_t to_int16(float x);

}  // namespace norva::rx
