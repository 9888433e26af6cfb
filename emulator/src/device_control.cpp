// Control requests: the log, fault injection, standard descriptor requests and the model.
#include "descriptors.h"
#include "device_impl.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace usbemu {

namespace {

// Every control URB buffer starts with this 8-byte setup packet; its 16-bit fields are
// little-endian, so bytes 0x34 0x12 give 0x1234.
ControlSetup parse_setup(const uint8_t* p) {
  ControlSetup s;
  s.request_type = p[0];
  s.request = p[1];
  s.value = static_cast<uint16_t>(p[2] | (p[3] << 8));
  s.index = static_cast<uint16_t>(p[4] | (p[5] << 8));
  s.length = static_cast<uint16_t>(p[6] | (p[7] << 8));
  return s;
}

// Unset optional fields match anything, so a fault with none set matches every request.
bool matches(const FaultMatch& m, const ControlSetup& s) {
  return (!m.request_type || *m.request_type == s.request_type) &&
         (!m.request || *m.request == s.request) && (!m.value || *m.value == s.value) &&
         (!m.index || *m.index == s.index);
}

}  // namespace

// Every matching fault counts the request even after an earlier one hit, and the first in
// injection order whose window holds wins. Occurrence 0 acts as 1 and count 0 means no end:
// occurrence 3, count 2 hits the 3rd and 4th matches.
const ArmedFault* Device::Impl::match_fault(const ControlSetup& setup) {
  const ArmedFault* hit = nullptr;
  for (ArmedFault& armed : faults_) {
    const FaultMatch& m = armed.fault.match;
    if (!matches(m, setup)) continue;
    const unsigned nth = ++armed.seen;
    const unsigned first = std::max(1u, m.occurrence);
    const bool in_range = nth >= first && (m.count == 0 || nth < first + m.count);
    if (in_range && hit == nullptr) hit = &armed;
  }
  return hit;
}

ControlReply Device::Impl::answer_standard(const ControlSetup& setup) const {
  constexpr uint8_t kGetDescriptor = 6;
  // Only GET_DESCRIPTOR with request type 0x80 is answered; every other standard request stalls.
  if (setup.request_type != 0x80 || setup.request != kGetDescriptor) return ControlReply::stall();
  const uint8_t type = static_cast<uint8_t>(setup.value >> 8);
  const uint8_t index = static_cast<uint8_t>(setup.value & 0xFF);
  switch (type) {
    case 1: return ControlReply::in(device_descriptor(desc_));
    case 2:
      return index == 0 ? ControlReply::in(configuration_descriptor()) : ControlReply::stall();
    case 3: {
      // Index 0 is the language ID list, here the single ID 0x0409.
      if (index == 0) return ControlReply::in({4, 3, 0x09, 0x04});  // English (US)
      const UsbString* text = string_by_index(desc_, index);
      // An absent string or one not of kind kText stalls rather than answering empty.
      if (text == nullptr || text->kind != UsbString::Kind::kText) return ControlReply::stall();
      return ControlReply::in(string_descriptor(text->text));
    }
    default: return ControlReply::stall();
  }
}

void Device::Impl::submit_control(Lock& lock, const UrbPtr& urb) {
  uint8_t* buffer = urb->data();
  const ControlSetup setup = parse_setup(buffer);
  // The data stage is capped at the bytes after the 8-byte setup: wLength 64 in a 40-byte URB
  // gives 32.
  const size_t stage = std::min<size_t>(setup.length, urb->length - 8);
  uint8_t* data = buffer + 8;

  ControlRecord record;
  // Sequences restart at zero after clear_log, since they are the log's size.
  record.sequence = log_.size();
  record.setup = setup;
  if (!setup.is_in()) record.data.assign(data, data + stage);
  // Index and epoch let complete() find this record later, or nothing if the log was cleared in
  // between.
  urb->log_index = log_.size();
  urb->log_epoch = log_epoch_;

  const ArmedFault* armed = match_fault(setup);
  const Fault fault = armed != nullptr ? armed->fault : Fault{};
  record.faulted = armed != nullptr;

  // The URB stays pending and unanswered; only a discard ends it, which is why the log already
  // shows -ENOENT.
  if (record.faulted && fault.kind == FaultKind::kNoAnswer) {
    record.answered = false;
    record.status = -ENOENT;  // what the host will see once it discards it
    log_.push_back(std::move(record));
    pending_control_.push_back(urb);
    notify();
    return;
  }
  // Stall, I/O error and disconnect faults fail the request without reaching the model; disconnect
  // also loses the device.
  if (record.faulted && fault.kind != FaultKind::kShort) {
    record.status = fault.kind == FaultKind::kStall     ? -EPIPE
                    : fault.kind == FaultKind::kIoError ? -EPROTO
                                                        : -ENODEV;
    log_.push_back(std::move(record));
    pending_control_.push_back(urb);
    complete(urb, log_.back().status, 0, false);
    if (fault.kind == FaultKind::kDisconnect) lose_device();
    return;
  }

  const bool cut = record.faulted;  // a kShort fault
  if (cut && !setup.is_in()) {
    // Only part of the data stage arrived: the firmware never sees the request.
    record.actual_length = std::min(stage, fault.short_length);
    log_.push_back(std::move(record));
    // The URB is listed as pending just before complete(), which removes it from that list and
    // lowers the pending count.
    pending_control_.push_back(urb);
    complete(urb, 0, log_.back().actual_length, false);
    return;
  }
  std::span<const uint8_t> out;
  if (!setup.is_in()) out = {data, stage};

  // The model runs without the device's lock so that it may use the Device itself (for
  // instance queue bulk data in answer to a command). Requests arrive one at a time on the
  // emulation thread, so the order of the log is kept.
  lock.unlock();
  // Standard requests are answered from the descriptor; all others go to the board model with the
  // OUT data, empty for IN requests.
  ControlReply reply =
      setup.is_standard() ? answer_standard(setup) : desc_.model->handle_control(setup, out);
  lock.lock();

  size_t actual = 0;
  if (reply.status == 0) {
    if (setup.is_in()) {
      std::vector<uint8_t>& in = reply.in_data;
      // IN answers are cut to the data stage and, under a kShort fault, to short_length: an
      // 18-byte answer to wLength 64 with short_length 8 delivers 8, and only those bytes are
      // logged.
      size_t n = std::min(in.size(), stage);
      if (cut) n = std::min(n, fault.short_length);
      if (n > 0) std::memcpy(data, in.data(), n);  // an empty answer may have no storage
      record.data.assign(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
      actual = n;
    } else {
      // An OUT request reports what the model accepted, capped at the bytes sent, or all of them
      // when the model gives no value.
      actual = std::min(reply.out_accepted.value_or(out.size()), out.size());
    }
  }
  record.status = reply.status;
  record.actual_length = actual;
  log_.push_back(std::move(record));
  pending_control_.push_back(urb);
  complete(urb, reply.status, actual, false);
}

// Null for URBs logged before the last clear_log or with an index past the log, so their outcome
// never lands in an unrelated record.
ControlRecord* Device::Impl::log_entry(const Urb& urb) {
  if (urb.log_epoch != log_epoch_ || urb.log_index >= log_.size()) return nullptr;
  return &log_[urb.log_index];
}

std::vector<ControlRecord> Device::Impl::control_log(bool vendor_only) const {
  std::lock_guard lock(mutex_);
  // A copy is returned so the caller can read it after the lock is released.
  if (!vendor_only) return log_;
  std::vector<ControlRecord> vendor;
  for (const ControlRecord& r : log_) {
    if (r.setup.is_vendor()) vendor.push_back(r);
  }
  return vendor;
}

void Device::Impl::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
  // Bumping the epoch detaches still-pending control URBs from the cleared records.
  ++log_epoch_;
  notify();
}

void Device::Impl::inject_fault(const Fault& fault) {
  std::lock_guard lock(mutex_);
  // A new fault starts with no requests seen; clear_faults drops its counter along with it.
  faults_.push_back({fault, 0});
}

void Device::Impl::clear_faults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

}  // namespace usbemu
