// Streams from an open receiver into the recording: the library's callback hands buffers to
// a writer thread through a small ring (a full ring drops the buffer and counts it lost), a
// control thread stops the stream when enough samples came, on SIGINT/SIGTERM or on a write
// error, and draws the progress line.
#pragma once

#include "receiver.h"
#include "sample_writer.h"
#include "spectrum.h"

#include <cstdint>
#include <string>

namespace norvarx {

struct RecordResult {
  uint64_t written = 0;       // whole samples in the recording
  uint64_t lost_buffers = 0;  // dropped because the writer did not keep up
  int stream_code = 0;        // what the library's asynchronous read returned
  int stop_signal = 0;        // SIGINT or SIGTERM when one stopped the recording
  std::string write_error;    // empty unless writing failed
};

// Blocks SIGINT and SIGTERM in the calling thread (and the threads it starts later), so the
// recorder can take them as events. Call first in main.
void block_stop_signals();

struct RecordPlan {
  uint64_t samples = 0;   // how many to record
  double rate_hz = 0.0;   // for the progress line
  bool progress = false;  // draw the progress line on stderr
};

RecordResult record(norva::receivers::Receiver& receiver, SampleWriter& writer, Spectrum* spectrum,
                    const RecordPlan& plan);

}  // namespace norvarx
