// Streams from an open receiver into the recording: the library's callback hands buffers to
// a writer thread through a small ring (a full ring drops the buffer and counts it lost), a
// control thread stops the stream when enough samples came, on SIGINT/SIGTERM or on a write
// error, and draws the progress line.
#pragma once

#include "receiver.h"
#include "sample_writer.h"
#include "stop_events.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace norva::rx {

// Buffers dropped one after another leave one gap in the recording: `samples` samples missing
// before sample number `at`.
struct Gap {
  uint64_t at = 0;
  uint64_t samples = 0;
};

struct RecordResult {
  uint64_t written = 0;       // whole samples in the recording
  uint64_t lost_buffers = 0;  // dropped because the writer did not keep up
  std::vector<Gap> gaps;      // where those buffers are missing, in order
  int stream_code = 0;        // what the library's asynchronous read returned
  int stop_signal = 0;        // SIGINT or SIGTERM when one stopped the recording
  std::string write_error;    // empty unless writing failed
  // Empty unless the recording ended by an exception (from the sink, the writer or the
  // spectrum): its text. Every thread has been joined; what was written is whole.
  std::string failure;
};

// The exit status of a recording that has gaps: every sample it holds is real, but it is not
// continuous, which a script must be able to tell from success.
inline constexpr int kExitGaps = 3;

// One line naming the gaps inside the recording by sample offset, with the samples missing at
// each ("the recording is not continuous: ..."); empty when there is none. Samples lost after
// the last one written (a recording stopped early) leave no gap in the file.
std::string describe_gaps(const RecordResult& result);
// Prints that line, if any, on stderr; the exit status: kExitGaps with gaps, else 0.
int report_gaps(const RecordResult& result);

struct RecordPlan {
  uint64_t samples = 0;   // how many to record
  double rate_hz = 0.0;   // for the progress line
  bool progress = false;  // draw the progress line on stderr
};

// What sees each block once it is written (the spectrum); empty for nothing. What it throws
// ends the recording as a failure, with the blocks before and this one in the file.
using BlockAnalysis = std::function<void(const float* iq, size_t samples)>;

RecordResult record(norva::receivers::Receiver& receiver, SampleWriter& writer,
                    const BlockAnalysis& analysis, const RecordPlan& plan);

}  // namespace norva::rx
