// What the heat map shows, gathered as the rows come: frequency in at most kMaxColumns columns
// (each the strongest of its bins), time in at most kMaxPictureLines lines. Once the lines are
// full, neighbouring lines are merged in pairs (their power averaged) and each line then holds
// twice as many sweeps: the picture and its memory stay bounded however long the run. The
// last sweep and the peak over all sweeps are kept per column for the line plot.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace norva::sweep {

inline constexpr std::size_t kMaxColumns = 2000;
inline constexpr std::size_t kMaxPictureLines = 512;

class SweepPicture {
 public:
  using Time = std::chrono::system_clock::time_point;
  // One line of the heat map: the mean power (dBFS) of its sweeps per column, NaN where none
  // was measured.
  struct Line {
    std::vector<float> dbfs;
    std::uint64_t sweeps = 0;
    Time first, last;  // the first and the last sweep's start
  };

  SweepPicture(std::size_t total_bins, double start_hz, double bin_hz);

  // A row of `sweep` whose first bin is `first_bin` of the range; sweeps come in order.
  void add(std::uint64_t sweep, std::size_t first_bin, const std::vector<double>& dbfs, Time taken);

  std::size_t columns() const { return columns_; }
  double start_hz() const { return start_hz_; }
  double stop_hz() const { return start_hz_ + static_cast<double>(bins_) * bin_hz_; }
  std::uint64_t sweeps_per_line() const { return span_; }
  // The lines, oldest first; the sweep in progress, when it has rows, is the last one.
  std::vector<Line> lines() const;
  // The last finished sweep (the one in progress when none has finished) and the peak over
  // every sweep, per column in dBFS (NaN where nothing was measured).
  const std::vector<float>& last_sweep() const;
  const std::vector<float>& peak() const { return peak_; }

 private:
  struct Sum {
    std::vector<float> power, count;  // per column: the sum of power (linear) and its sweeps
    std::uint64_t sweeps = 0;
    Time first, last;
  };
  void close_sweep();
  void merge_pairs();

  std::size_t bins_, columns_;
  double start_hz_, bin_hz_;
  std::uint64_t span_ = 1;  // sweeps per line
  std::vector<Sum> sums_;
  std::vector<float> current_, last_, peak_;
  std::uint64_t current_sweep_ = 0;
  bool current_has_rows_ = false;
  Time current_time_;
};

}  // namespace norva::sweep
