/*
 * Writes interleaved I/Q floats to a file, or to the given stream for "-", as cf32, cs16 or 16-bit
 * WAV, counting the whole samples written. open stores the format and expected count and writes
 * the WAV header; write converts and appends; finish flushes, rewrites the header's two sizes when
 * the count differs, and closes. open must come first, since write uses the file_ set there.
 */
#include "sample_writer.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace norva::rx {

namespace {

// Least significant byte first: 0x12345678 becomes 78 56 34 12.
void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void put_le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The 44-byte header of a PCM WAV file: 2 channels of 16 bits at `rate`.
std::vector<uint8_t> wav_header(uint32_t rate, uint64_t samples) {
  std::vector<uint8_t> h(44);
  // Four bytes per sample (two 16-bit channels): 1000 samples give a 4000-byte data chunk and a
  // RIFF size of 4036, the 36 header bytes after byte 8 plus the data.
  const auto data = static_cast<uint32_t>(samples * 4);
  std::memcpy(&h[0], "RIFF", 4);
  put_le32(&h[4], 36 + data);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  put_le32(&h[16], 16);
  put_le16(&h[20], 1);  // PCM
  put_le16(&h[22], 2);  // I and Q
  put_le32(&h[24], rate);
  put_le32(&h[28], rate * 4);
  put_le16(&h[32], 4);
  put_le16(&h[34], 16);
  std::memcpy(&h[36], "data", 4);
  put_le32(&h[40], data);
  return h;
}

}  // namespace

int16_t to_int16(float x) {
  // 0.5 scales to 16383.5 and rounds to 16384 in the default rounding mode; -1.0 gives -32767, so
  // -32768 comes only from clamping.
  const float v = std::nearbyint(x * 32767.0f);
  if (!(v > -32768.0f)) return -32768;  // NaN counts as the bottom, like any value below
  if (v > 32767.0f) return 32767;
  return static_cast<int16_t>(v);
}

SampleWriter::~SampleWriter() {
  if (owns_ && file_ != nullptr) std::fclose(file_);
}

bool SampleWriter::fail(std::string& error, const char* what) {
  error = std::string("cannot ") + what + " " + (path_ == "-" ? "standard output" : path_) + ": " +
          std::strerror(errno);
  return false;
}

bool SampleWriter::open(const std::string& path, FILE* stdout_stream, Format format, double rate_hz,
                        uint64_t expected, std::string& error) {
  path_ = path;
  format_ = format;
  expected_ = expected;
  if (path == "-") {
    file_ = stdout_stream;
  } else {
    file_ = std::fopen(path.c_str(), "wb");
    // Only a file opened here is closed later; a stream passed for "-" stays open.
    owns_ = true;
    if (file_ == nullptr) return fail(error, "create");
  }
  if (format == Format::kWav) {
    const auto header = wav_header(static_cast<uint32_t>(std::lround(rate_hz)), expected);
    if (std::fwrite(header.data(), 1, header.size(), file_) != header.size()) {
      return fail(error, "write to");
    }
  }
  return true;
}

bool SampleWriter::write(const float* iq, size_t samples, std::string& error) {
  size_t wrote = 0;
  if (format_ == Format::kCf32) {
    wrote = std::fwrite(iq, 2 * sizeof(float), samples, file_);
  } else {
    scratch_.resize(2 * samples);
    for (size_t k = 0; k < 2 * samples; ++k) scratch_[k] = to_int16(iq[k]);
    wrote = std::fwrite(scratch_.data(), 2 * sizeof(int16_t), samples, file_);
  }
  // Counts what fwrite reported even on a short write, so written() stays the number of whole
  // samples handed to the stream.
  written_ += wrote;
  if (wrote != samples) return fail(error, "write to");
  return true;
}

bool SampleWriter::finish(std::string& error) {
  if (file_ == nullptr) return true;
  bool ok = std::fflush(file_) == 0 || fail(error, "write to");
  if (ok && format_ == Format::kWav && written_ != expected_) {
    // Patch the header to the true length where the file can be rewritten (not a pipe).
    const auto header = wav_header(0, written_);
    // fseek fails on a pipe, leaving the header as written for the expected count.
    if (std::fseek(file_, 4, SEEK_SET) == 0) {
      std::fwrite(&header[4], 1, 4, file_);
      std::fseek(file_, 40, SEEK_SET);
      std::fwrite(&header[40], 1, 4, file_);
      ok = std::fflush(file_) == 0 || fail(error, "write to");
    }
  }
  if (owns_) {
    if (std::fclose(file_) != 0 && ok) ok = fail(error, "write to");
    owns_ = false;
  }
  // Cleared so a second finish returns true at once and the destructor closes nothing twice.
  file_ = nullptr;
  return ok;
}

}  // namespace norva::rx
