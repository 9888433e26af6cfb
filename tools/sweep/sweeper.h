// Runs the sweep on an open receiver: the hops measured in order, one row per hop and sweep.
// A kestrel receiver hops through the plan on its own (scan lists of up to 256 hops, buffers
// assigned to hops by their tags); a classic one, or a plan of a single hop, is retuned hop by
// hop while it streams. The spectra are taken on the streaming thread; a control thread
// switches lists or retunes, takes SIGINT and SIGTERM, ends the run and hands out the rows.
#pragma once

#include "receiver.h"
#include "sweep_plan.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace norva::sweep {

struct Row {
  std::uint64_t sweep = 0;  // 0-based
  std::size_t hop = 0;
  std::size_t samples = 0;  // averaged into it
  std::vector<double> dbfs;
  std::chrono::system_clock::time_point taken;  // the sweep's start, the same on its rows
};

struct SweepLimits {
  std::optional<std::uint64_t> sweeps;  // nullopt with no seconds: until a stop signal
  std::optional<double> seconds;
  std::size_t samples_per_hop = 32768;
  double rate_hz = 0.0;
  bool progress = false;  // a progress line on stderr
};

struct SweepResult {
  int stream_code = 0;
  int stop_signal = 0;  // SIGINT or SIGTERM when one ended the run
  std::string failure;  // a setting refused on the way (a retune, a scan list)
  bool lost = false;    // the stream ended by itself (the receiver lost)
  std::uint64_t rows = 0;
  std::uint64_t sweeps = 0;             // finished
  std::uint64_t delivered_samples = 0;  // by the receiver
  std::uint64_t used_samples = 0;       // in the rows' spectra
  double sink_cpu_seconds = 0.0;        // spent in taking the spectra
  double seconds = 0.0;                 // from the stream's start to its end
  bool scanned = false;                 // the firmware hopped (kestrel)
};

// Rows come to `on_row` on the control thread, in the plan's order; `on_row` returning false
// (its output failed) ends the run at once, with no more rows. Both threads are joined on
// every path; an exception from the sink or from `on_row` is rethrown here after that.
SweepResult run_sweep(norva::receivers::Receiver& rx, const SweepPlan& plan,
                      const SweepLimits& limits, const std::function<bool(const Row&)>& on_row);

}  // namespace norva::sweep
