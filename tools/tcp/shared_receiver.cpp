/*
 * Runs the shared receiver's stream on two threads. run_stream hands each receiver buffer to
 * on_samples, which copies it into a free slot of a fixed ring and queues the slot's index in
 * ready_. run_dsp takes the ready slots in order, pushes each once into the splitter, hands it to
 * a snapshot of the attached pipelines and then frees the slot. attach and detach keep the client
 * list and the steering under settings_mutex_ and then clients_mutex_, and detach uses the
 * blocks_started_/blocks_done_ counters to wait until its pipeline is out of use. stream() refuses
 * to start until set_rate() has made a splitter, and the last detach stops both threads.
 */
#include "tools/tcp/shared_receiver.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "dsp/rate_plan.h"
#include "tools/tcp/client_session.h"
#include "tools/tcp/stream_error.h"

namespace norva::tcp {

namespace {
// Losses are printed at most once per interval; run_dsp starts its clock one interval back, so the
// first loss is printed at once.
constexpr auto kLossReportInterval = std::chrono::seconds(1);
}  // namespace

// The ring has kRingBuffers slots from the start; each slot's sample vector only grows, in
// on_samples.
SharedReceiver::SharedReceiver(Receiver& receiver, const SharingOptions& options, std::FILE* log)
    : receiver_(receiver), options_(options), log_(log), slots_(kRingBuffers) {}

// stop_stream expects lifecycle_mutex_ held, so the destructor takes it too.
SharedReceiver::~SharedReceiver() {
  std::lock_guard lock(lifecycle_mutex_);
  stop_stream();
}

// Both locks are taken in the same order as in detach. Ids start at 1, so 0 stays free to mean
// "none" in steering_ and heir_.
int SharedReceiver::attach(SamplePipeline& pipeline) {
  std::lock_guard settings(settings_mutex_);
  std::lock_guard lock(clients_mutex_);
  const int id = next_id_++;
  if (clients_.empty()) {
    steering_ = fixed_center() ? 0 : id;
    heir_ = 0;
  }
  clients_.push_back({id, &pipeline});
  return id;
}

void SharedReceiver::detach(int id) {
  bool last = false;
  std::uint64_t in_progress = 0;
  {
    std::lock_guard settings(settings_mutex_);
    std::lock_guard lock(clients_mutex_);
    clients_.remove_if([id](const Client& c) { return c.id == id; });
    // Nobody steers until the oldest remaining client, the front of the arrival-ordered list, next
    // calls steers().
    if (steering_ == id || heir_ == id) {
      // The longest-connected client steers from its next command on.
      steering_ = 0;
      heir_ = clients_.empty() ? 0 : clients_.front().id;
    }
    last = clients_.empty();
    // The newest block the DSP thread may have begun with a snapshot that holds this pipeline. For
    // example, with 5 started and 4 done, the wait below lasts until block 5 is done; block 6
    // takes its snapshot without this client.
    in_progress = blocks_started_;
  }
  {
    // The DSP thread may still work on this client's pipeline: until its block is done.
    std::unique_lock lock(clients_mutex_);
    block_done_.wait(lock, [&] { return blocks_done_ >= in_progress; });
  }
  // lifecycle_mutex_ is checked again under its own lock, because stream() may have been called
  // for a new client since the list was found empty.
  if (last) {
    std::lock_guard lock(lifecycle_mutex_);
    bool none = false;
    {
      std::lock_guard clients(clients_mutex_);
      none = clients_.empty();
    }
    // A client that arrived meanwhile keeps the stream (one that arrives now starts it again
    // once it has stopped). The DSP thread takes clients_mutex_: not held while joining it.
    if (none) stop_stream();
  }
}

// For example, if steering client 1 leaves while 2 and 3 remain, heir_ becomes 2. A call from 3
// returns false, and the next call from 2 makes it the steering client with taken set.
bool SharedReceiver::steers(int id, bool& taken) {
  taken = false;
  if (heir_ == id) {
    heir_ = 0;
    steering_ = id;
    taken = true;
  }
  return steering_ == id;
}

void SharedReceiver::set_rate(double rate) {
  // Setting the same rate again keeps the existing splitter and everything it has been pushed.
  if (rate == rate_) return;
  splitter_ = std::make_unique<dsp::ChannelSplitter>(rate);
  rate_ = rate;
}

// With kMaxClientRate at 3200000, enough is 8000000. Offered {10e6, 2.4e6, 8e6} gives 8e6, and
// offered {2.4e6, 3.2e6} gives 3.2e6. A --span the receiver lacks, or an empty offer, gives 0.
double SharedReceiver::choose_rate(const std::vector<double>& offered) const {
  if (offered.empty()) return 0;
  if (options_.span) {
    for (double r : offered)
      if (r == *options_.span) return r;
    return 0;
  }
  std::vector<double> sorted = offered;
  std::sort(sorted.begin(), sorted.end());
  const double enough = 2.5 * dsp::kMaxClientRate;
  for (double r : sorted)
    if (r >= enough) return r;
  return sorted.back();
}

bool SharedReceiver::stream() {
  std::lock_guard lock(lifecycle_mutex_);
  if (running_) return true;
  // A splitter exists only after set_rate(), so a stream cannot start without a rate.
  if (!splitter_) return false;
  {
    std::lock_guard ring(ring_mutex_);
    free_.clear();
    ready_.clear();
    // Indices go in from last to first, so pop_back hands out slot 0 first.
    for (std::size_t i = slots_.size(); i-- > 0;) free_.push_back(i);
    stream_done_ = false;
    lost_buffers_ = 0;
  }
  // Cleared before the threads start, so that run_stream counts an ending that comes by itself as
  // a lost receiver.
  stopping_ = false;
  // Begun here, so that a cancel before the streaming thread has entered the stream ends it.
  receiver_.begin_stream();
  streamer_ = std::thread([this] { run_stream(); });
  dsp_ = std::thread([this] { run_dsp(); });
  running_ = true;
  return true;
}

void SharedReceiver::stop_stream() {
  if (!running_) return;
  // Set before the cancel, so that run_stream does not report this ending as a lost receiver.
  // Joining the streamer first lets run_stream set stream_done_, after which run_dsp drains ready_
  // and returns.
  stopping_ = true;
  receiver_.cancel();
  streamer_.join();
  dsp_.join();
  running_ = false;
}

void SharedReceiver::set_center(double hz) {
  center_hz_.store(hz);
  std::lock_guard lock(ring_mutex_);
  // The centre is tagged with the count of samples accepted so far. run_dsp applies it once
  // splitter_->samples_pushed() has reached that count, so buffers already in the ring keep the
  // old centre.
  centers_.emplace_back(accepted_, hz);
}

std::string SharedReceiver::lost_detail() {
  std::lock_guard lock(ring_mutex_);
  return lost_detail_;
}

void SharedReceiver::stalled(const std::string& detail) {
  {
    std::lock_guard lock(ring_mutex_);
    // Only the first detail is kept. The cancel happens outside the ring lock.
    if (lost_) return;
    lost_detail_ = detail;
    lost_ = true;
  }
  receiver_.cancel();
}

void SharedReceiver::on_samples(const float* iq, std::uint32_t count) noexcept {
  // This runs on the streaming thread. The lock is held only to take and return a slot, not during
  // the copy.
  std::unique_lock lock(ring_mutex_);
  if (free_.empty()) {
    ++lost_buffers_;
    return;
  }
  const std::size_t index = free_.back();
  free_.pop_back();
  lock.unlock();
  Slot& slot = slots_[index];
  bool copied = true;
  try {
    // A failed resize is caught below: the slot goes back to free_ and the buffer counts as lost,
    // so no exception leaves this noexcept callback.
    if (slot.samples.size() < count) slot.samples.resize(count);
    const auto* in = reinterpret_cast<const dsp::Sample*>(iq);
    std::copy(in, in + count, slot.samples.data());
    slot.count = count;
  } catch (const std::bad_alloc&) {
    copied = false;
  }
  lock.lock();
  if (!copied) {
    free_.push_back(index);
    ++lost_buffers_;
    return;
  }
  ready_.push_back(index);
  // Counted in samples, the unit set_center uses to tag a new centre.
  accepted_ += count;
  lock.unlock();
  ring_cv_.notify_one();
}

void SharedReceiver::run_stream() {
  norva::receivers::FunctionSink sink(
      [this](const float* iq, std::uint32_t count) { on_samples(iq, count); });
  const int r = receiver_.stream(sink, {kStreamTransfers, kStreamTransferSamples});
  {
    std::lock_guard lock(ring_mutex_);
    stream_done_ = true;
    // A lost_ already set by stalled() keeps its own detail.
    if (!stopping_ && !lost_) {
      // Ended by itself while clients were served: the receiver is lost.
      lost_detail_ = stream_error_text(r);
      lost_ = true;
    }
  }
  // notify_all wakes run_dsp even when ready_ is empty, so it can see stream_done_ and exit.
  ring_cv_.notify_all();
}

void SharedReceiver::run_dsp() {
  std::uint64_t reported = 0;
  double center = center_hz_.load();
  std::vector<SamplePipeline*> pipelines;
  pipelines.reserve(64);
  auto last_report = std::chrono::steady_clock::now() - kLossReportInterval;
  for (;;) {
    std::size_t index = 0;
    std::uint64_t lost_now = 0;
    {
      std::unique_lock lock(ring_mutex_);
      ring_cv_.wait(lock, [&] { return stream_done_ || !ready_.empty(); });
      // The loop ends only once the stream is done and ready_ is empty, so buffers queued before
      // the end are still delivered.
      if (ready_.empty()) break;
      index = ready_.front();
      ready_.pop_front();
      lost_now = lost_buffers_;
      // The last centre set before this buffer was received.
      while (!centers_.empty() && centers_.front().first <= splitter_->samples_pushed()) {
        center = centers_.front().second;
        centers_.pop_front();
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (lost_now != reported && now - last_report >= kLossReportInterval) {
      std::fprintf(log_,
                   "norva-tcp: the server falls behind the receiver: %llu receiver buffers lost "
                   "so far\n",
                   static_cast<unsigned long long>(lost_now));
      reported = lost_now;
      last_report = now;
    }
    const Slot& slot = slots_[index];
    bool ok = true;
    std::uint64_t block = 0;
    {
      std::lock_guard lock(clients_mutex_);
      // The block number and the snapshot are taken under the same lock detach uses. A client
      // removed before this point is absent from the snapshot, and one removed after it waits in
      // detach until blocks_done_ reaches this block.
      block = ++blocks_started_;
      pipelines.clear();
      for (const Client& c : clients_) pipelines.push_back(c.pipeline);
    }
    splitter_->push(std::span<const dsp::Sample>(slot.samples.data(), slot.count));
    // Placing ok second means on_block still runs for every pipeline after one has failed.
    for (SamplePipeline* p : pipelines) ok = p->on_block(*splitter_, center) && ok;
    {
      std::lock_guard lock(clients_mutex_);
      blocks_done_ = block;
    }
    block_done_.notify_all();
    {
      std::lock_guard lock(ring_mutex_);
      free_.push_back(index);
    }
    // The exchange lets only the first failing block cancel the receiver.
    if (!ok && !failed_.exchange(true)) receiver_.cancel();
  }
}

}  // namespace norva::tcp
