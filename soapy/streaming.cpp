// The SoapySDR stream calls over RxStream: formats, stream arguments, readStream, overflow
// reporting and direct buffer access.
#include <SoapySDR/Constants.h>
#include <SoapySDR/Errors.h>
#include <SoapySDR/Formats.h>
#include <SoapySDR/Logger.hpp>
#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "norva_device.h"

namespace norva::soapy {
namespace {

// Keys of the stream arguments: setupStream reads them and getStreamArgsInfo advertises them, so
// the two always use the same names.
const char* const kLibraryBuffers = "buffers";
const char* const kBufferLength = "buffer_length";
const char* const kRingBuffers = "ring_buffers";
// Upper bound for "buffers". A value of 0 is also accepted and leaves the number of transfers to
// the library.
constexpr unsigned kMaxLibraryBuffers = 64;
// Ring slots used when "ring_buffers" is absent, and the default that getStreamArgsInfo reports
// for it.
constexpr size_t kDefaultRingSlots = 16;
constexpr unsigned kMinRingSlots = 2;
constexpr unsigned kMaxRingSlots = 1024;
// What a stream can serve: buffers from 4096 samples (smaller ones would mean a USB transfer
// per few microseconds) to 1048576 (8 MiB of CF32 each), and a ring of at most 512 MiB.
constexpr unsigned kMinBufferLength = 4096;
constexpr unsigned kMaxBufferLength = 1u << 20;
// 512 << 20 = 536870912 bytes. setupStream rejects any ring whose slots × buffer length × element
// size comes to more than this.
constexpr size_t kMaxRingBytes = size_t{512} << 20;

// Returns `fallback` untouched, with no range check, when `key` is absent. Otherwise the whole
// text must parse as an unsigned decimal inside [min, max], or invalid_argument is thrown. For
// example, "16x" fails the end check, "-1", "+5" and " 5" fail the parse, "" fails, and "2000"
// fails when max is 1024.
unsigned stream_arg(const SoapySDR::Kwargs& args, const char* key, unsigned fallback, unsigned min,
                    unsigned max) {
  const auto it = args.find(key);
  if (it == args.end()) return fallback;
  unsigned value = 0;
  const std::string& text = it->second;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    throw std::invalid_argument(std::string("stream argument ") + key +
                                " takes a whole number from " + std::to_string(min) + " to " +
                                std::to_string(max));
  }
  return value;
}

// Builds an INT entry for getStreamArgsInfo; `value` is the default shown to callers, given as
// text.
SoapySDR::ArgInfo int_arg(const char* key, const char* name, const char* description,
                          const std::string& value) {
  SoapySDR::ArgInfo info;
  info.key = key;
  info.name = name;
  info.description = description;
  info.type = SoapySDR::ArgInfo::INT;
  info.value = value;
  return info;
}

// A negative SoapySDR timeout becomes a zero wait; a positive one is kept in microseconds.
std::chrono::microseconds wait_of(long timeout_us) {
  return std::chrono::microseconds(std::max(0L, timeout_us));
}

// kData maps to 0, but readStream and acquireReadBuffer return their element count for kData
// instead. kFailed, and any value not listed, fall through to SOAPY_SDR_STREAM_ERROR.
int soapy_code(RxStream::Result r) {
  switch (r) {
    case RxStream::Result::kData: return 0;
    case RxStream::Result::kOverflow: return SOAPY_SDR_OVERFLOW;
    case RxStream::Result::kTimeout: return SOAPY_SDR_TIMEOUT;
    case RxStream::Result::kFailed: break;
  }
  return SOAPY_SDR_STREAM_ERROR;
}

}  // namespace

// The guard around every stream call after setupStream. It checks the handle under stream_mutex_,
// enters the stream, then releases the mutex so a call that blocks in a read does not hold the
// device lock.
class NorvaDevice::StreamCall {
 public:
  // lock_ is declared before use_, so the mutex is already held while open_stream compares the
  // handle with stream_ and the use is entered. closeStream takes the same mutex to detach
  // stream_, so the two cannot interleave.
  StreamCall(const NorvaDevice& device, SoapySDR::Stream* handle)
      : lock_(device.stream_mutex_), use_(open_stream(device, handle)) {
    lock_.unlock();
    // Closing takes the stream off the device before it refuses entry: not reached.
    if (!use_.entered()) throw std::invalid_argument("the stream is closing");
  }
  RxStream* operator->() const { return use_.operator->(); }

 private:
  // Rejects null and any handle other than the device's current stream, including the handle of a
  // stream that has already been closed.
  static RxStream& open_stream(const NorvaDevice& device, SoapySDR::Stream* handle) {
    RxStream* s = reinterpret_cast<RxStream*>(handle);
    if (s == nullptr || s != device.stream_.get()) {
      throw std::invalid_argument("not a stream of this device");
    }
    return *s;
  }

  std::unique_lock<std::mutex> lock_;
  StreamUse use_;
};

std::vector<std::string> NorvaDevice::getStreamFormats(const int direction,
                                                       const size_t channel) const {
  check_channel(direction, channel);
  return {SOAPY_SDR_CF32, SOAPY_SDR_CS16};
}

std::string NorvaDevice::getNativeStreamFormat(const int direction, const size_t channel,
                                               double& fullScale) const {
  check_channel(direction, channel);
  // CF32 samples are floats on a ±1.0 scale.
  fullScale = 1.0;
  return SOAPY_SDR_CF32;
}

SoapySDR::ArgInfoList NorvaDevice::getStreamArgsInfo(const int direction,
                                                     const size_t channel) const {
  check_channel(direction, channel);
  // A default of "0" for the first two arguments means the library picks its own value.
  return {int_arg(kLibraryBuffers, "Library buffers",
                  "USB transfers the library keeps in flight (0: its default, 16)", "0"),
          int_arg(kBufferLength, "Buffer length",
                  "Complex samples per library buffer, also the MTU: 0 (the library's default) "
                  "or 4096 to 1048576",
                  "0"),
          int_arg(kRingBuffers, "Ring buffers",
                  "Buffers held between the library and readStream before new ones are dropped",
                  std::to_string(kDefaultRingSlots))};
}

SoapySDR::Stream* NorvaDevice::setupStream(const int direction, const std::string& format,
                                           const std::vector<size_t>& channels,
                                           const SoapySDR::Kwargs& args) {
  // An empty channel list is taken as channel 0.
  if (channels.size() > 1) throw std::invalid_argument("norva receivers have one RX channel, 0");
  check_channel(direction, channels.empty() ? 0 : channels[0]);
  StreamConfig config;
  if (format == SOAPY_SDR_CF32) {
    config.format = SampleFormat::kCF32;
  } else if (format == SOAPY_SDR_CS16) {
    config.format = SampleFormat::kCS16;
  } else {
    throw std::runtime_error("stream format " + format + " is not offered; use CF32 or CS16");
  }
  config.library_buffers = stream_arg(args, kLibraryBuffers, 0, 0, kMaxLibraryBuffers);
  const unsigned length = stream_arg(args, kBufferLength, 0, 0, kMaxBufferLength);
  if (length != 0 && length < kMinBufferLength) {
    throw std::invalid_argument(
        "stream argument buffer_length takes 0 (the library's default) "
        "or a whole number from " +
        std::to_string(kMinBufferLength) + " to " + std::to_string(kMaxBufferLength));
  }
  // A length of 0 is resolved here, so the ring size below is computed from the real buffer length
  // and not from 0.
  config.buffer_length = rx_->effective_buffer_length(length);
  config.ring_slots =
      stream_arg(args, kRingBuffers, kDefaultRingSlots, kMinRingSlots, kMaxRingSlots);
  // For example, 16 slots × 1048576 samples × 8 bytes of CF32 = 128 MiB, which passes. 1024 slots
  // × 1048576 × 8 = 8192 MiB, which is rejected.
  const size_t ring_bytes = config.ring_slots * config.buffer_length * element_bytes(config.format);
  if (ring_bytes > kMaxRingBytes) {
    throw std::invalid_argument(
        "stream arguments ring_buffers " + std::to_string(config.ring_slots) +
        " and buffer_length " + std::to_string(config.buffer_length) + " need " +
        std::to_string(ring_bytes >> 20) + " MiB of ring; the module holds at most " +
        std::to_string(kMaxRingBytes >> 20) + " MiB");
  }
  // The stream gets a pointer to the device's own agc_, not a copy of it.
  config.agc = &agc_;
  // The rate's choice and the stream made under both locks (in setSampleRate's order), so a
  // rate set meanwhile reaches the new stream.
  std::lock_guard<std::mutex> settings(settings_mutex_);
  std::lock_guard<std::mutex> lock(stream_mutex_);
  // A device has one stream at a time: a second setupStream fails until closeStream has taken
  // stream_ away.
  if (stream_)
    throw std::runtime_error(
        "a norva receiver streams once at a time; close the open stream first");
  // The kind name is copied into the callback by value, so the log message does not read the
  // device when it fires.
  const std::string kind = receivers::kind_name(rx_->kind());
  stream_ = std::make_unique<RxStream>(*rx_, config, [kind](int result) {
    // The read's result is often a libusb code passed through (its names would mislead).
    SoapySDR::logf(SOAPY_SDR_ERROR,
                   "Norva %s: the stream ended without being stopped (receiver lost?); "
                   "read result %d",
                   kind.c_str(), result);
  });
  // The current channel choice is applied before the handle is handed out.
  stream_->set_channel(channel_choice());
  // The handle is the RxStream's own address. StreamCall and closeStream cast it back and compare
  // it with stream_.
  return reinterpret_cast<SoapySDR::Stream*>(stream_.get());
}

// Another thread may still wait in readStream: the stream wakes it and waits for it to
// leave before it ends the read and goes away.
void NorvaDevice::closeStream(SoapySDR::Stream* stream) {
  // stream_ is emptied under the lock, so from then on every StreamCall for this handle throws.
  // close() runs outside the lock, so readers that are already inside can finish while new calls
  // are refused. The stream is destroyed when `closing` goes out of scope.
  std::unique_ptr<RxStream> closing;
  {
    std::lock_guard<std::mutex> lock(stream_mutex_);
    if (stream == nullptr || reinterpret_cast<RxStream*>(stream) != stream_.get()) {
      throw std::invalid_argument("not a stream of this device");
    }
    closing = std::move(stream_);
  }
  closing->close();
}

size_t NorvaDevice::getStreamMTU(SoapySDR::Stream* stream) const {
  return StreamCall(*this, stream)->mtu();
}

// The timestamp argument is ignored.
int NorvaDevice::activateStream(SoapySDR::Stream* stream, const int flags, const long long,
                                const size_t numElems) {
  StreamCall s(*this, stream);
  // No timed starts and no bursts: the receivers stream continuously from now.
  if (flags != 0 || numElems != 0) return SOAPY_SDR_NOT_SUPPORTED;
  // A read started on a receiver that is gone would only end at once.
  if (place_ && !receivers::still_attached(rx_->kind(), *place_)) {
    SoapySDR::logf(SOAPY_SDR_ERROR,
                   "Norva %s: the receiver is no longer attached (unplugged?); cannot stream",
                   receivers::kind_name(rx_->kind()));
    return SOAPY_SDR_STREAM_ERROR;
  }
  // Reached only with no flags, no burst size, and a receiver that is still present or has no
  // recorded place.
  s->activate();
  return 0;
}

int NorvaDevice::deactivateStream(SoapySDR::Stream* stream, const int flags, const long long) {
  StreamCall s(*this, stream);
  if (flags != 0) return SOAPY_SDR_NOT_SUPPORTED;
  s->deactivate();
  return 0;
}

// There is a single channel, so only buffs[0] is written. A request of zero elements returns 0
// without touching the stream. flags and timeNs are always cleared, because no timestamps are
// reported.
int NorvaDevice::readStream(SoapySDR::Stream* stream, void* const* buffs, const size_t numElems,
                            int& flags, long long& timeNs, const long timeoutUs) {
  StreamCall s(*this, stream);
  flags = 0;
  timeNs = 0;
  if (numElems == 0) return 0;
  size_t copied = 0;
  const RxStream::Result r = s->read(buffs[0], numElems, wait_of(timeoutUs), copied);
  return r == RxStream::Result::kData ? static_cast<int>(copied) : soapy_code(r);
}

// Reports a drop of the ring as soon as it happens, before readStream reaches the gap.
int NorvaDevice::readStreamStatus(SoapySDR::Stream* stream, size_t& chanMask, int& flags,
                                  long long& timeNs, const long timeoutUs) {
  StreamCall s(*this, stream);
  chanMask = 0;
  flags = 0;
  timeNs = 0;
  // Blocks for up to the timeout waiting for the ring to drop data. On an overflow, chanMask gets
  // bit 0 set for channel 0. Otherwise the timeout or error code is returned with an empty mask.
  const RxStream::Result r = s->wait_for_drop(wait_of(timeoutUs));
  if (r == RxStream::Result::kOverflow) chanMask = 1;
  return soapy_code(r);
}

size_t NorvaDevice::getNumDirectAccessBuffers(SoapySDR::Stream* stream) {
  // Direct-access handles run from 0 to slot_count() - 1.
  return StreamCall(*this, stream)->slot_count();
}

int NorvaDevice::getDirectAccessBufferAddrs(SoapySDR::Stream* stream, const size_t handle,
                                            void** buffs) {
  StreamCall s(*this, stream);
  // An out-of-range handle is refused here, before slot_address is called.
  if (handle >= s->slot_count()) return SOAPY_SDR_STREAM_ERROR;
  buffs[0] = s->slot_address(handle);
  return 0;
}

int NorvaDevice::acquireReadBuffer(SoapySDR::Stream* stream, size_t& handle, const void** buffs,
                                   int& flags, long long& timeNs, const long timeoutUs) {
  StreamCall s(*this, stream);
  flags = 0;
  timeNs = 0;
  size_t elements = 0;
  // On kData this fills `handle` and buffs[0] and returns the element count. The handle must later
  // be given back through releaseReadBuffer.
  const RxStream::Result r = s->acquire(wait_of(timeoutUs), handle, buffs[0], elements);
  return r == RxStream::Result::kData ? static_cast<int>(elements) : soapy_code(r);
}

void NorvaDevice::releaseReadBuffer(SoapySDR::Stream* stream, const size_t handle) {
  // Like every other call, this goes through StreamCall, so releasing after closeStream throws
  // invalid_argument instead of reaching the stream.
  StreamCall(*this, stream)->release(handle);
}

}  // namespace norva::soapy
