// The rtl_tcp wire format as clients speak it: the 12-byte greeting the server sends first,
// and the 5-byte command packets (code, 32-bit big-endian parameter) that clients send.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace norva_tcp {

// Command codes a client may send. The server acts on the named ones and ignores the rest.
enum CommandCode : std::uint8_t {
  kSetFrequency = 0x01,
  kSetSampleRate = 0x02,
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

inline constexpr std::size_t kGreetingBytes = 12;
inline constexpr std::size_t kCommandBytes = 5;

// "RTL0", the tuner type and the tuner's gain count, both big-endian 32-bit.
std::array<std::uint8_t, kGreetingBytes> make_greeting(std::uint32_t tuner_type,
                                                       std::uint32_t gain_count);

struct Command {
  std::uint8_t code;
  std::uint32_t param;
  bool operator==(const Command&) const = default;
};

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
  std::array<std::uint8_t, kCommandBytes> pending_{};
  std::size_t filled_ = 0;
};

}  // namespace norva_tcp
