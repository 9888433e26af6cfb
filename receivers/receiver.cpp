// An open receiver: settings, gains in dB, streaming and firmware over one adapter.
#include "receiver.h"

#include <libusb.h>
#include <algorithm>
#include <cstdio>

#include "adapter.h"
#include "library_messages.h"

namespace norva::receivers {

namespace {
// The receiver whose sink this thread is running, if any: a cancel from there must not wait
// for the read, which waits for the sink.
thread_local const Receiver* t_delivering = nullptr;
constexpr std::size_t kFirmwareBlock = 1024;
}  // namespace

const Library& library_of(Kind kind) {
  return kind == Kind::kClassic ? classic_library() : kestrel_library();
}

Receiver::Receiver(std::unique_ptr<Adapter> adapter, Selection selection)
    : adapter_(std::move(adapter)), selection_(selection) {}

Receiver::~Receiver() = default;

std::string Receiver::describe() const { return receivers::describe(selection_); }

std::string Receiver::error_name(int code) const {
  if (code == Adapter::kTransferFailed) return libusb_error_name(adapter_->last_transfer_failure());
  const char* name = library_of(kind()).error_name(code);
  return name != nullptr ? name : "unknown";
}

std::string Receiver::error_text(int code) const {
  // A failed transfer the library did not report is named by libusb's code for it.
  const int shown = code == Adapter::kTransferFailed ? adapter_->last_transfer_failure() : code;
  return std::to_string(shown) + " (" + error_name(code) + ")";
}

int Adapter::noted_setting(int rc, int failure) {
  if (failure == LIBUSB_ERROR_NO_DEVICE) lost_ = true;
  const int noted = lost_ ? LIBUSB_ERROR_NO_DEVICE : failure;
  last_transfer_failure_ = noted;
  return rc == 0 && noted < 0 ? kTransferFailed : rc;
}

bool Receiver::lost() const { return adapter_->last_transfer_failure() == LIBUSB_ERROR_NO_DEVICE; }

std::string Receiver::stream_result_text(int code) const {
  if (!delivered_ || code >= 0) return error_text(code);
  return std::to_string(code) + " (" + libusb_error_name(code) + ")";
}

int Receiver::board(BoardStrings& strings) { return adapter_->board(strings); }
std::string Receiver::library_version() const {
  std::string text = adapter_->library_version();
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}
int Receiver::sample_rates(std::vector<double>& rates) { return adapter_->sample_rates(rates); }
int Receiver::set_frequency(double hz, double& actual) {
  return adapter_->set_frequency(hz, actual);
}
int Receiver::set_sample_rate(double hz, double& actual) {
  return adapter_->set_sample_rate(hz, actual);
}
std::vector<double> Receiver::bandwidths() const { return adapter_->bandwidths(); }
int Receiver::set_bandwidth(double hz, double& actual) {
  return adapter_->set_bandwidth(hz, actual);
}
int Receiver::bandwidth_after_rate_change(double before, double& actual) {
  return adapter_->bandwidth_after_rate_change(before, actual);
}
int Receiver::set_direct_sampling(unsigned mode) { return adapter_->set_direct_sampling(mode); }
int Receiver::set_clock_source(int source) { return adapter_->set_clock_source(source); }

int Receiver::set_lna_level(unsigned level) {
  const int rc = adapter_->set_lna_level(level);
  if (rc == 0) lna_level_ = std::min(level, kMaxLnaLevel);
  return rc;
}
int Receiver::set_vga_level(unsigned level) {
  const int rc = adapter_->set_vga_level(level);
  if (rc == 0) vga_level_ = std::min(level, kMaxVgaLevel);
  return rc;
}
int Receiver::set_lna_db(double db) { return set_lna_level(lna_level_for_db(db)); }
int Receiver::set_vga_db(double db) { return set_vga_level(vga_level_for_db(db)); }
int Receiver::set_overall_db(double db) {
  const GainLevels levels = split_overall_db(db);
  const int rc = set_lna_level(levels.lna);
  return rc != 0 ? rc : set_vga_level(levels.vga);
}
GainLevels Receiver::levels() const { return GainLevels{lna_level_, vga_level_}; }

std::uint32_t Receiver::effective_buffer_length(std::uint32_t requested) const {
  return adapter_->effective_buffer_length(requested);
}

int Receiver::start_scan(const std::vector<std::uint64_t>& hz) { return adapter_->start_scan(hz); }
int Receiver::stop_scan() { return adapter_->stop_scan(); }
int Receiver::scan_position() { return adapter_->scan_position(); }

// ---- Streaming ----------------------------------------------------------------------------

void Receiver::on_buffer(const float* iq, std::uint32_t samples, void* ctx) {
  static_cast<Receiver*>(ctx)->take_buffer(iq, samples);
}

// Runs inside the library's C callback: nothing may leave it by exception.
void Receiver::take_buffer(const float* iq, std::uint32_t samples) {
  if (cancel_requested_.load(std::memory_order_acquire)) {
    // The read is running now, so this cancel takes (it may have come while it started).
    adapter_->cancel_async();
    delivered_ = true;
    std::lock_guard lock(mutex_);
    if (!cancel_taken_) {
      cancel_taken_ = true;
      changed_.notify_all();
    }
    return;
  }
  const Receiver* outer = t_delivering;
  t_delivering = this;
  try {
    delivered_.store(true, std::memory_order_relaxed);
    sink_->deliver(iq, samples);
  } catch (...) {
    std::lock_guard lock(mutex_);
    if (!sink_error_) sink_error_ = std::current_exception();
    cancel_requested_.store(true, std::memory_order_release);
    cancel_taken_ = true;
    adapter_->cancel_async();
    changed_.notify_all();
  }
  t_delivering = outer;
}

void Receiver::begin_stream() {
  std::lock_guard lock(mutex_);
  if (begun_) return;
  begun_ = true;
  ++stream_number_;
  cancel_requested_.store(false, std::memory_order_release);
}

int Receiver::stream(SampleSink& sink, StreamShape shape) {
  {
    std::lock_guard lock(mutex_);
    if (!begun_) {
      begun_ = true;
      ++stream_number_;
      cancel_requested_.store(false, std::memory_order_release);
    }
    reading_ = true;
    sink_ = &sink;
    sink_error_ = nullptr;
    delivered_ = false;
    cancel_taken_ = false;
  }
  int rc = 0;
  if (!cancel_requested_.load(std::memory_order_acquire)) {
    rc = adapter_->read_async(&Receiver::on_buffer, this, shape.buffers, shape.samples_per_buffer);
  }
  std::exception_ptr error;
  {
    std::unique_lock lock(mutex_);
    // A canceller of this stream still inside the library's cancel call would reach the next
    // stream's read: this one ends only after it is out.
    changed_.wait(lock, [this] { return cancelling_ == 0; });
    adapter_->clear_cancel_latch();
    begun_ = false;
    reading_ = false;
    cancel_taken_ = true;
    sink_ = nullptr;
    error = sink_error_;
    sink_error_ = nullptr;
    cancel_requested_.store(false, std::memory_order_release);
    changed_.notify_all();
  }
  if (error) std::rethrow_exception(error);
  return rc;
}

void Receiver::cancel() {
  std::unique_lock lock(mutex_);
  if (!begun_) return;
  cancel_requested_.store(true, std::memory_order_release);
  if (!reading_) return;  // stream() ends at once when it comes
  const std::uint64_t number = stream_number_;
  // Once the read runs, the library takes this call; while it is still starting, the library
  // keeps it and applies it as soon as the read runs (the embedded builds' latched cancel).
  ++cancelling_;
  lock.unlock();
  adapter_->cancel_async();
  lock.lock();
  if (--cancelling_ == 0) changed_.notify_all();
  if (t_delivering == this) return;  // the read waits for this sink to return
  changed_.wait(lock, [&] { return stream_number_ != number || !begun_ || cancel_taken_; });
}

// ---- Firmware -----------------------------------------------------------------------------

std::size_t Receiver::firmware_dump_bytes() const { return adapter_->firmware_dump_bytes(); }

int Receiver::firmware_call(bool write, const std::string& path, std::size_t blocks,
                            const FirmwareProgress& progress) {
  int rc = 0;
  if (!progress) {
    return write ? adapter_->write_firmware(path.c_str(), 0)
                 : adapter_->read_firmware(path.c_str(), 0);
  }
  // With verbose set the library prints one "." as it takes on each block (one message
  // each), framed by its opening words and "done.": a block is done when the next begins,
  // the last when the call returns (every block is attempted, also after a failed one).
  std::size_t begun = 0;
  progress(0, blocks);
  capture_messages(
      [&] {
        rc = write ? adapter_->write_firmware(path.c_str(), 1)
                   : adapter_->read_firmware(path.c_str(), 1);
      },
      [&](std::string_view message) {
        if (message != ".") return;
        if (begun > 0 && begun <= blocks) progress(begun, blocks);
        ++begun;
      });
  if (begun > 0) progress(blocks, blocks);
  return rc;
}

int Receiver::write_firmware(const std::string& path, const FirmwareProgress& progress) {
  std::size_t blocks = 0;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    if (std::fseek(f, 0, SEEK_END) == 0) {
      const long size = std::ftell(f);
      if (size > 0) blocks = (static_cast<std::size_t>(size) + kFirmwareBlock - 1) / kFirmwareBlock;
    }
    std::fclose(f);
  }
  return firmware_call(true, path, blocks, progress);
}

int Receiver::read_firmware(const std::string& path, const FirmwareProgress& progress) {
  return firmware_call(false, path, firmware_dump_bytes() / kFirmwareBlock, progress);
}

}  // namespace norva::receivers
