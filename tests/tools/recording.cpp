/*
 * Turns what norva-rx wrote back into samples and header values, waits for a growing file through
 * inotify, and provides a temporary directory removed with its contents. The decoders assume host
 * byte order matches the files' little-endian layout, except le32, which assembles bytes itself.
 */
#include "recording.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tooltest {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::complex<float>> cf32_samples(const std::string& bytes) {
  // Each sample is two floats, 8 bytes. Integer division drops a trailing partial sample.
  std::vector<std::complex<float>> x(bytes.size() / 8);
  std::memcpy(x.data(), bytes.data(), x.size() * 8);
  return x;
}

std::vector<std::complex<float>> cs16_samples(const std::string& bytes, size_t offset) {
  std::vector<std::complex<float>> x((bytes.size() - offset) / 4);
  for (size_t k = 0; k < x.size(); ++k) {
    int16_t iq[2];
    std::memcpy(iq, bytes.data() + offset + 4 * k, 4);
    x[k] = {iq[0] / 32767.0f, iq[1] / 32767.0f};
  }
  return x;
}

double tone_frequency(const std::vector<std::complex<float>>& x, double rate_hz, size_t skip) {
  std::complex<double> sum = 0.0;
  for (size_t n = skip + 1; n < x.size(); ++n) {
    // Each product's phase is the turn between neighbours, weighted by amplitude, so noise and
    // weak samples count less.
    sum += std::complex<double>(x[n]) * std::conj(std::complex<double>(x[n - 1]));
  }
  // A mean step of π/40 radians at 8 MHz gives 1/80 × 8e6 = 100000 Hz. Results lie within ±rate/2.
  return std::arg(sum) / (2.0 * M_PI) * rate_hz;
}

uint32_t le32(const std::string& bytes, size_t offset) {
  uint32_t v = 0;
  // Starts from the highest byte, so bytes[offset] ends up lowest. The bytes 80 96 98 00 give
  // 0x00989680 = 10000000.
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<uint8_t>(bytes[offset + static_cast<size_t>(i)]);
  return v;
}

bool wait_file_size(const std::string& path, size_t bytes, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const int fd = inotify_init1(IN_CLOEXEC);
  const std::string dir = std::filesystem::path(path).parent_path();
  // The directory is watched, not the file, so the file's creation also wakes the loop.
  inotify_add_watch(fd, dir.c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE);
  bool reached = false;
  for (;;) {
    struct stat st {};
    // The size is checked before every wait, so a file that is already large enough returns at
    // once.
    if (stat(path.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) >= bytes) {
      reached = true;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) > 0) {
      char events[4096];
      // The events are read only to drain the queue. If the read fails, the loop ends and the
      // function returns false.
      if (read(fd, events, sizeof events) < 0) break;
    }
  }
  close(fd);
  return reached;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/norva-tools-XXXXXX";
  // mkdtemp rewrites XXXXXX in place and needs a writable, NUL-terminated buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  dir_ = mkdtemp(buf.data());
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace tooltest
