// One way for every tool to find, choose, open and drive a receiver of either kind
// (libnorva for the classic receiver, libnorva_sdr for the kestrel receiver), and to say
// in one line what went wrong.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norvatools {

enum class Kind { kClassic, kKestrel };
const char* kind_name(Kind kind);  // "classic", "kestrel"

// One attached receiver as listing finds it.
struct ReceiverEntry {
  Kind kind = Kind::kClassic;
  unsigned index = 0;  // among the receivers of its kind, in bus order
  std::string serial;  // "XXXXXXXXXXXX" when it could not be opened to read it
};

// Every attached receiver: the classic ones first, then the kestrel ones.
std::vector<ReceiverEntry> list_receivers();

// What `-d` asks for: "classic:N", "kestrel:N" or a serial number.
struct DeviceRequest {
  std::optional<Kind> kind;  // unset: by serial
  unsigned index = 0;
  std::string serial;
};
// Parses the -d argument; nullopt for a malformed one ("classic:x", "", "kestrel:").
std::optional<DeviceRequest> parse_device_request(const std::string& text);

struct Selection {
  Kind kind = Kind::kClassic;
  unsigned index = 0;
};

// A failure to report: one line, without the program's name.
struct Failure {
  std::string message;
};

// Finds the receiver: the one asked for, or by default the first classic receiver, else the
// first kestrel. On failure `failure` says what failed and what to do.
std::optional<Selection> select_receiver(const std::optional<DeviceRequest>& request,
                                         Failure& failure);
std::string describe(const Selection& s);  // "classic:0"

struct BoardInfo {
  std::string serial, manufacturer, product, hw_revision, fw_version;
};

// Receives converted samples: interleaved float I/Q, `samples` complex samples.
using SampleHandler = void (*)(const float* iq, uint32_t samples, void* ctx);

// An open receiver. Every operation returns the library's code (0 on success); error_text
// turns a code into "<code> <error name>" with the library's own name for it.
class Receiver {
 public:
  virtual ~Receiver() = default;
  virtual Kind kind() const = 0;
  virtual std::string error_text(int code) const = 0;

  virtual int board_info(BoardInfo& info) = 0;
  virtual int sample_rates(std::vector<double>& rates) = 0;
  // The frequency and rate actually set, where the library reports them (else the request).
  virtual int set_frequency(double hz, double& actual) = 0;
  virtual int set_sample_rate(double hz, double& actual) = 0;
  virtual int set_bandwidth(double hz) = 0;
  virtual int set_lna_gain(unsigned value) = 0;
  virtual int set_vga_gain(unsigned value) = 0;
  // 0 off; on a kestrel receiver the value goes to the firmware as it is (1: I, 2: Q).
  virtual int set_direct_sampling(unsigned value) = 0;
  // Blocks streaming until cancel_async; handler runs on this thread.
  virtual int read_async(SampleHandler handler, void* ctx, uint32_t buffers,
                         uint32_t samples_per_buffer) = 0;
  virtual int cancel_async() = 0;
  virtual int write_firmware(const std::string& path, bool verbose) = 0;
  virtual int read_firmware(const std::string& path, bool verbose) = 0;
  virtual size_t firmware_dump_bytes() const = 0;
};

// Opens the selected receiver (closed when the object goes). On failure `failure` says why:
// access denied names the udev rule norva-sdr.rules.
std::unique_ptr<Receiver> open_receiver(const Selection& s, Failure& failure);

}  // namespace norvatools
