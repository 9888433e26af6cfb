// The 5-byte command packets rtl_tcp clients send: the command code, then a 32-bit parameter,
// big-endian (a signed parameter as its two's-complement pattern).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace rtltcp {

enum CommandCode : std::uint8_t {
  kSetFrequency = 0x01,            // Hz
  kSetSampleRate = 0x02,           // samples per second
  kSetGainMode = 0x03,             // 0 automatic, 1 manual
  kSetTunerGain = 0x04,            // tenths of dB, signed
  kSetFrequencyCorrection = 0x05,  // ppm, signed
  kSetIfGain = 0x06,
  kSetTestMode = 0x07,
  kSetAgcMode = 0x08,
  kSetDirectSampling = 0x09,
  kSetOffsetTuning = 0x0a,
  kSetRtlXtal = 0x0b,
  kSetTunerXtal = 0x0c,
  kSetTunerGainByIndex = 0x0d,
  kSetBiasTee = 0x0e,
};

inline constexpr std::size_t kCommandBytes = 5;

using CommandPacket = std::array<std::uint8_t, kCommandBytes>;

struct Command {
  std::uint8_t code;
  std::uint32_t param;
  bool operator==(const Command&) const = default;
};

CommandPacket encode_command(std::uint8_t code, std::uint32_t param);

// Cuts a byte stream into command packets, whatever pieces the bytes arrive in.
class CommandParser {
 public:
  // Takes the next bytes and calls `on_command` for every packet they complete.
  template <typename F>
  void feed(std::span<const std::uint8_t> bytes, F&& on_command) {
    for (std::uint8_t b : bytes) {
      pending_[filled_++] = b;
      if (filled_ == kCommandBytes) {
        filled_ = 0;
        on_command(decode());
      }
    }
  }
  // True when bytes of an unfinished packet are held: a stream that ends now was cut.
  bool inside_packet() const { return filled_ != 0; }

 private:
  Command decode() const;
  CommandPacket pending_{};
  std::size_t filled_ = 0;
};

}  // namespace rtltcp
