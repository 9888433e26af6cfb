// One receiver layer under every front end (the tools, norva-tcp, the SoapySDR module): finding,
// choosing and opening a receiver of either kind (libnorva for the classic receiver,
// libnorva_sdr for the kestrel receiver), its settings with gains in dB, streaming with a
// cancel that always takes, firmware transfers with progress, and one-line failures that
// name each code the way its library does.
//
// Nothing here throws except where a function says so; a sink that throws inside a stream has
// its exception carried past the library's C callback and rethrown by stream().
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gain_model.h"
#include "setting_rules.h"

namespace norva::receivers {

enum class Kind { kClassic, kKestrel };
const char* kind_name(Kind kind);  // "classic", "kestrel"
std::optional<Kind> kind_from_name(std::string_view name);

// ---- Listing and choosing -----------------------------------------------------------------

// One attached receiver as listing finds it.
struct Entry {
  Kind kind = Kind::kClassic;
  unsigned index = 0;  // among the receivers of its kind, in bus order (what open takes)
  // Its serial number; "XXXXXXXXXXXX" when it could not be opened to read it, empty when it
  // has none that can be read.
  std::string serial;
  bool operator==(const Entry&) const = default;
};

// Every attached receiver: the classic ones first, then the kestrel ones, one entry per
// receiver also where its serial could not be read.
std::vector<Entry> list_receivers();
// How many receivers of a kind are attached (opens none of them).
int count_receivers(Kind kind);

// The entries of a library's serial listing of `count` receivers: each serial followed by one
// blank, an empty serial where a receiver's could not be read. Positions are kept: entry i is
// receiver i of the kind, with an empty serial where the text runs short.
std::vector<Entry> entries_from_listing(Kind kind, std::string_view listing, int count);

// What the caller asks for. Nothing set: the default, the first classic receiver, else the
// first kestrel one.
struct Request {
  std::optional<Kind> kind;           // classic:N / kestrel:N, or the module's kind=
  std::optional<unsigned> index;      // N of kind:N (with kind only)
  std::optional<std::string> serial;  // -d SERIAL, or the module's serial=
};

// The -d argument of the tools: "classic:N", "kestrel:N" or a serial number; nullopt for a
// malformed one ("classic:x", "", "kestrel:").
std::optional<Request> parse_device_argument(std::string_view text);

// The entries a request matches, in listing order (the module's discovery). An index is
// matched against the entry's index.
std::vector<Entry> matching_entries(const std::vector<Entry>& entries, const Request& request);

struct Selection {
  Kind kind = Kind::kClassic;
  unsigned index = 0;
  bool operator==(const Selection&) const = default;
};
std::string describe(const Selection& selection);  // "classic:0"

// What choosing looks at: the counts of each kind and, only for a request with a serial, the
// listing (which opens every receiver to read its serial).
class Bus {
 public:
  virtual ~Bus() = default;
  virtual int count(Kind kind) = 0;
  virtual std::vector<Entry> list() = 0;
};
Bus& attached_bus();  // the receivers really attached

// The receiver a request names; nullopt with a one-line `failure` (what failed and what to
// do, without a program name) when there is none.
std::optional<Selection> select_receiver(const Request& request, Bus& bus, std::string& failure);
std::optional<Selection> select_receiver(const Request& request, std::string& failure);

// ---- An open receiver ---------------------------------------------------------------------

class Adapter;  // one per library, see adapter.h

struct BoardStrings {
  std::string serial, manufacturer, product, hw_revision, fw_version;
};

// Receives converted buffers on the streaming thread: interleaved float I/Q, `samples`
// complex samples, valid only during the call. It may throw; see Receiver::stream.
class SampleSink {
 public:
  virtual void deliver(const float* iq, std::uint32_t samples) = 0;

 protected:
  ~SampleSink() = default;
};

// A SampleSink over a function.
class FunctionSink final : public SampleSink {
 public:
  explicit FunctionSink(std::function<void(const float*, std::uint32_t)> f) : f_(std::move(f)) {}
  void deliver(const float* iq, std::uint32_t samples) override { f_(iq, samples); }

 private:
  std::function<void(const float*, std::uint32_t)> f_;
};

// The library's transfer ring: 0 takes the library's default for either.
struct StreamShape {
  std::uint32_t buffers = 0;
  std::uint32_t samples_per_buffer = 0;
};

// Firmware progress: blocks done of the total, called on the transferring thread.
using FirmwareProgress = std::function<void(std::size_t done, std::size_t total)>;

// An open receiver, closed when the object goes. Every setter returns the library's code
// (0 on success); error_text turns one into words.
class Receiver {
 public:
  Receiver(std::unique_ptr<Adapter> adapter, Selection selection);
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  Kind kind() const { return selection_.kind; }
  const Selection& selection() const { return selection_; }
  std::string describe() const;  // "classic:0"

  // "<code> (<the library's text for it>)", as the tools print it.
  std::string error_text(int code) const;
  // The library's text for a code alone.
  std::string error_name(int code) const;
  // A setter whose control transfer failed, though the library reported success, returns
  // Adapter::kTransferFailed, which the two above name by libusb's code ("-9
  // (LIBUSB_ERROR_PIPE)"). lost(): that transfer found the receiver gone (unplugged).
  bool lost() const;
  // A stream's result in words: once the read had started, its result is libusb's code
  // passed through ("-4 (LIBUSB_ERROR_NO_DEVICE)"); a read refused at its start gave the
  // library's own code.
  std::string stream_result_text(int code) const;

  int board(BoardStrings& strings);
  std::string library_version() const;  // "libnorva 2.4.1"-like text the library reports
  int sample_rates(std::vector<double>& rates);

  // The frequency, rate and bandwidth actually set come back in `actual` (the request where
  // the library reports none).
  int set_frequency(double hz, double& actual);
  int set_sample_rate(double hz, double& actual);
  // Filter bandwidths the receiver can set; empty when any value goes.
  std::vector<double> bandwidths() const;
  // 0 asks for the automatic filter that follows the rate.
  int set_bandwidth(double hz, double& actual);
  // After a rate change: the bandwidth now in effect, given the one set before.
  int bandwidth_after_rate_change(double before, double& actual);
  // 0 off; on a kestrel receiver the value goes to the firmware as it is (1: I, 2: Q).
  int set_direct_sampling(unsigned mode);
  // 0: internal reference, 1: external.
  int set_clock_source(int source);

  // Gains: the raw levels, or dB through the gain model (gain_model.h). levels() is what
  // was last set successfully (both 0 after open).
  int set_lna_level(unsigned level);
  int set_vga_level(unsigned level);
  int set_lna_db(double db);
  int set_vga_db(double db);
  int set_overall_db(double db);
  GainLevels levels() const;

  // ---- Streaming ----
  // The buffer length (complex samples) the library will really use for a request.
  std::uint32_t effective_buffer_length(std::uint32_t requested) const;
  // A stream is in progress from begin_stream() (or, without it, from the entry of stream())
  // until stream() returns; cancel() ends the stream in progress and does nothing otherwise.
  // Call begin_stream() before handing stream() to another thread, so that a cancel that comes
  // before that thread is in stream() is not lost.
  void begin_stream();
  // Streams into `sink` on the calling thread until cancel() or until the stream fails (the
  // receiver lost); returns the read's result (see stream_result_text). A cancel is latched:
  // one that came before stream() was entered (after begin_stream()) ends it without reading,
  // one that came while the library's read was starting is applied as soon as it runs. No
  // buffer reaches the sink after a cancel. An exception thrown by the sink ends the stream and
  // is rethrown here after the read has returned; it never crosses the library's callback.
  int stream(SampleSink& sink, StreamShape shape = {});
  // Ends the stream in progress; returns once its read has taken the cancel or has ended, at
  // once from inside the sink (whatever thread runs it, also one waiting in a setter), and at
  // once when no stream is in progress. A cancel never reaches a stream begun after it
  // returned. Any thread.
  void cancel();

  // ---- Frequency scanning (kestrel receivers) ----
  // The firmware steps through `hz` (2 to 256 frequencies) on its own while streaming and
  // tags the first buffer of each hop with its list position; a new list replaces the one
  // running. Any thread but the sink's. Buffers must be at least kMinScanBuffer samples long
  // for the tags to be read. A classic receiver answers Adapter::kNoScanning.
  static constexpr std::uint32_t kMinScanBuffer = 65536;
  int start_scan(const std::vector<std::uint64_t>& hz);
  int stop_scan();
  // Inside SampleSink::deliver: the list position of the buffer being delivered, -1 when it
  // carries no tag (it then belongs to the hop of the last tagged one).
  int scan_position();

  // ---- Firmware (refused while streaming) ----
  std::size_t firmware_dump_bytes() const;
  int write_firmware(const std::string& path, const FirmwareProgress& progress = {});
  int read_firmware(const std::string& path, const FirmwareProgress& progress = {});

  Adapter& adapter() { return *adapter_; }

 private:
  static void on_buffer(const float* iq, std::uint32_t samples, void* ctx);
  void take_buffer(const float* iq, std::uint32_t samples);
  int firmware_call(bool write, const std::string& path, std::size_t blocks,
                    const FirmwareProgress& progress);

  std::unique_ptr<Adapter> adapter_;
  const Selection selection_;
  // What was set, read back from any thread (a setter may run on another).
  std::atomic<unsigned> lna_level_{0}, vga_level_{0};

  // Stream state, shared between the streaming thread, its callback and cancel(). Each stream
  // has a number; a canceller waits for its own stream's read only.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t stream_number_ = 0;  // the stream in progress, or the last one
  bool begun_ = false;               // a stream is in progress (begin_stream() or stream())
  bool reading_ = false;             // stream() is between entry and return
  bool cancel_taken_ = false;        // the read in progress has taken its cancel (or ended)
  int cancelling_ = 0;               // cancellers inside the library's cancel call
  std::atomic<bool> cancel_requested_{false};
  SampleSink* sink_ = nullptr;
  std::exception_ptr sink_error_;
  // The last stream delivered a buffer (its read was running).
  std::atomic<bool> delivered_{false};
};

// Opens the selected receiver. On failure null with one line in `failure` saying what failed
// and what to do: access denied names the udev rule norva-sdr.rules.
std::unique_ptr<Receiver> open_receiver(const Selection& selection, std::string& failure);
// select_receiver and open_receiver in one.
std::unique_ptr<Receiver> open_requested(const Request& request, std::string& failure);

// ---- The libraries' messages ---------------------------------------------------------------

// The libraries print diagnostics ("NORVA_CANCELING", "usb_open error -3"). A front end
// chooses where they go: library "libnorva" or "libnorva_sdr", stream 1 for what the shared
// library writes to standard output, 2 for standard error. Process-wide; set it before
// opening a receiver. Unset, the messages are dropped.
using MessageSink =
    std::function<void(std::string_view library, int stream, std::string_view text)>;
void set_message_sink(MessageSink sink);

}  // namespace norva::receivers
