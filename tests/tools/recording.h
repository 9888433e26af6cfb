// Reading what norva-rx wrote, for the end-to-end tests: files, WAV headers, the tone.
#pragma once

#include <chrono>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace tooltest {

std::string read_file(const std::string& path);

// Interleaved I/Q of a cf32 recording, or of cs16/WAV data scaled back by 1/32767.
std::vector<std::complex<float>> cf32_samples(const std::string& bytes);
std::vector<std::complex<float>> cs16_samples(const std::string& bytes, size_t offset = 0);

// The frequency of the strongest steady tone, in Hz: the mean phase step between samples
// (after skipping `skip` samples while the library's DC estimate settles).
double tone_frequency(const std::vector<std::complex<float>>& x, double rate_hz,
                      size_t skip = 4096);

// Little-endian 32-bit value at `offset`.
uint32_t le32(const std::string& bytes, size_t offset);

// Waits, without polling, until the file at `path` holds at least `bytes` bytes (inotify);
// false when `limit` passes first.
bool wait_file_size(const std::string& path, size_t bytes, std::chrono::milliseconds limit);

// A fresh directory under the test's temporary directory, removed with its files at exit.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

}  // namespace tooltest
