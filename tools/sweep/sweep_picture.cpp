/*
 * Gathers rows into per-column maxima for the sweep in progress, folds each finished sweep into a
 * line of linear power sums, and halves the number of lines by pairing them once all
 * kMaxPictureLines are full. add closes the previous sweep when a new sweep number arrives;
 * close_sweep opens a new Sum once the last holds span_ sweeps; lines() turns the sums into mean
 * dBFS and appends the open sweep.
 */
#include "sweep_picture.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace norva::sweep {

namespace {
const float kNone = std::numeric_limits<float>::quiet_NaN();
}

SweepPicture::SweepPicture(std::size_t total_bins, double start_hz, double bin_hz)
    : bins_(total_bins),
      columns_(std::max<std::size_t>(1, std::min(total_bins, kMaxColumns))),
      start_hz_(start_hz),
      bin_hz_(bin_hz),
      current_(columns_, kNone),
      peak_(columns_, kNone) {}

void SweepPicture::add(std::uint64_t sweep, std::size_t first_bin, const std::vector<double>& dbfs,
                       Time taken) {
  if (current_has_rows_ && sweep != current_sweep_) close_sweep();
  if (!current_has_rows_) {
    current_sweep_ = sweep;
    current_time_ = taken;
    current_has_rows_ = true;
  }
  for (std::size_t j = 0; j < dbfs.size() && first_bin + j < bins_; ++j) {
    // Bins map to columns in proportion: with 100000 bins and 2000 columns, bin 149 goes to column
    // 149 × 2000 / 100000 = 2.
    const std::size_t c = (first_bin + j) * columns_ / bins_;
    const auto v = static_cast<float>(dbfs[j]);
    if (std::isnan(current_[c]) || v > current_[c]) current_[c] = v;
    if (std::isnan(peak_[c]) || v > peak_[c]) peak_[c] = v;
  }
}

void SweepPicture::close_sweep() {
  if (!sums_.empty() && sums_.back().sweeps >= span_ && sums_.size() == kMaxPictureLines) {
    merge_pairs();
  }
  if (sums_.empty() || sums_.back().sweeps >= span_) {
    Sum sum;
    sum.power.assign(columns_, 0.0f);
    sum.count.assign(columns_, 0.0f);
    sum.first = current_time_;
    sums_.push_back(std::move(sum));
  }
  Sum& sum = sums_.back();
  for (std::size_t c = 0; c < columns_; ++c) {
    if (std::isnan(current_[c])) continue;
    // Summed as linear power so that merged lines average true power; NaN columns add to neither
    // power nor count.
    sum.power[c] += std::pow(10.0f, current_[c] / 10.0f);
    sum.count[c] += 1.0f;
  }
  ++sum.sweeps;
  sum.last = current_time_;
  last_ = current_;
  std::fill(current_.begin(), current_.end(), kNone);
  current_has_rows_ = false;
}

void SweepPicture::merge_pairs() {
  std::vector<Sum> merged;
  merged.reserve(kMaxPictureLines / 2 + 1);
  for (std::size_t i = 0; i < sums_.size(); i += 2) {
    Sum sum = std::move(sums_[i]);
    if (i + 1 < sums_.size()) {
      const Sum& next = sums_[i + 1];
      for (std::size_t c = 0; c < columns_; ++c) {
        sum.power[c] += next.power[c];
        sum.count[c] += next.count[c];
      }
      sum.sweeps += next.sweeps;
      sum.last = next.last;
    }
    merged.push_back(std::move(sum));
  }
  sums_ = std::move(merged);
  span_ *= 2;
}

std::vector<SweepPicture::Line> SweepPicture::lines() const {
  std::vector<Line> out;
  for (const Sum& sum : sums_) {
    Line line;
    line.dbfs.resize(columns_);
    for (std::size_t c = 0; c < columns_; ++c) {
      line.dbfs[c] = sum.count[c] > 0 ? 10.0f * std::log10(sum.power[c] / sum.count[c]) : kNone;
    }
    line.sweeps = sum.sweeps;
    line.first = sum.first;
    line.last = sum.last;
    out.push_back(std::move(line));
  }
  // The open sweep is shown as a separate line of one sweep, even when the last line still has
  // room.
  if (current_has_rows_) out.push_back(Line{current_, 1, current_time_, current_time_});
  return out;
}

const std::vector<float>& SweepPicture::last_sweep() const {
  return last_.empty() ? current_ : last_;
}

}  // namespace norva::sweep
