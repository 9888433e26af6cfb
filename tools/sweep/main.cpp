// norva-sweep: a wide-band power sweep, written as CSV lines of one hop each (date, time, Hz
// low, Hz high, Hz step, samples, dBFS per bin), with an optional heat-map picture.
#include "cli.h"
#include "command_line.h"
#include "heat_map.h"
#include "output_files.h"
#include "receiver.h"
#include "setting_checks.h"
#include "stop_events.h"
#include "sweep_options.h"
#include "sweep_picture.h"
#include "sweep_plan.h"
#include "sweeper.h"

#include <signal.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <string>

namespace {

using namespace norva::tools;
using namespace norva::sweep;
using norva::receivers::Receiver;

// One CSV line: the bins are centred at Hz low + i × Hz step; the date and time are the
// sweep's start, the same on every row of it.
std::string csv_line(const Row& row, const SweepPlan& plan) {
  const Hop& hop = plan.hops[row.hop];
  const std::time_t t = std::chrono::system_clock::to_time_t(row.taken);
  std::tm local{};
  localtime_r(&t, &local);
  char head[160];
  std::strftime(head, sizeof head, "%Y-%m-%d, %H:%M:%S", &local);
  std::string line = head;
  char field[64];
  std::snprintf(field, sizeof field, ", %lld, %lld, %.2f, %zu", std::llround(hop.low_hz),
                std::llround(hop.low_hz + static_cast<double>(hop.bins) * plan.bin_hz), plan.bin_hz,
                row.samples);
  line += field;
  // As printf's "%.2f" writes them (both round exactly), several times faster: a row may hold
  // a hundred thousand bins.
  line.reserve(line.size() + 10 * row.dbfs.size() + 1);
  for (double db : row.dbfs) {
    field[0] = ',';
    field[1] = ' ';
    const auto [end, ec] =
        std::to_chars(field + 2, field + sizeof field, db, std::chars_format::fixed, 2);
    line.append(field, end);
  }
  line += '\n';
  return line;
}

int apply_settings(Receiver& rx, const SweepOptions& o, double& rate) {
  double actual = 0.0;
  int rc = rx.set_frequency(o.start_hz, actual);
  if (rc != 0) {
    return report_failure("the receiver cannot tune to " +
                          std::to_string(std::llround(o.start_hz)) + " Hz: error " +
                          rx.error_text(rc) + "; choose a range it covers");
  }
  rc = rx.set_sample_rate(rate, rate);
  if (rc != 0) {
    return report_failure("the receiver cannot set the sample rate: error " + rx.error_text(rc) +
                          "; norva-info lists its rates");
  }
  if (o.gain_db && (rc = rx.set_overall_db(*o.gain_db)) != 0) {
    return report_failure("the receiver cannot set the gain: error " + rx.error_text(rc));
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  set_program_name("norva-sweep");
  block_stop_signals();
  const norva::sweep::ParseResult parsed = parse_sweep_options(argc, argv);
  if (const auto status = answer_command_line(parsed, "norva-sweep", sweep_usage(), stdout)) {
    return *status;
  }
  const SweepOptions& o = std::get<SweepOptions>(parsed);

  // The outputs are checked before anything is opened for writing, and before the receiver:
  // the picture by identity against OUTPUT (or the file standard output goes to), opened
  // without truncating an existing file.
  std::string error;
  PictureFile picture_file("the picture");
  if (!o.png_path.empty()) {
    if (const auto clash = outputs_clash(o.out_path, fileno(stdout), o.png_path,
                                         {"--png", "OUTPUT's", "OUTPUT", "the sweep"})) {
      return report_usage_error(*clash);
    }
    if (!picture_file.open(o.png_path, error)) return report_failure(error);
  }
  FILE* out = stdout;
  std::unique_ptr<FILE, int (*)(FILE*)> file(nullptr, fclose);
  if (o.out_path != "-") {
    file.reset(std::fopen(o.out_path.c_str(), "w"));
    if (!file) {
      return report_failure("cannot write " + o.out_path + ": " + std::strerror(errno) +
                            "; choose a writable path");
    }
    out = file.get();
  }

  std::string failure;
  const std::unique_ptr<Receiver> rx = norva::receivers::open_requested(o.device, failure);
  if (!rx) return report_failure(failure);
  double rate = o.rate_hz;
  if (const int rc = norva::tools::check_settings(*rx, o.start_hz, rate); rc != kExitOk) return rc;
  if (const int rc = apply_settings(*rx, o, rate); rc != kExitOk) return rc;
  // The rate taken may differ from the one asked for.
  if (auto bin_error = check_bin_width(o.bin_hz, rate)) return report_usage_error(*bin_error);

  const SweepPlan plan =
      make_plan(o.start_hz, o.stop_hz, rate, o.bin_hz, norva::receivers::kMinFrequencyHz);
  if (plan.hops.empty()) {
    char bin[32];
    std::snprintf(bin, sizeof bin, "%.2f", plan.bin_hz);
    return report_usage_error(std::string("-f: START:STOP is narrower than one bin (") + bin +
                              " Hz); widen the range or narrow the bins with -w");
  }
  const std::size_t total_bins = plan.total_bins();
  std::unique_ptr<SweepPicture> picture;
  if (!o.png_path.empty()) {
    picture = std::make_unique<SweepPicture>(total_bins, plan.hops.front().low_hz, plan.bin_hz);
  }
  std::string write_error;
  // A row goes out whole or the run ends: a failed write (a closed pipe, a full disk) stops
  // the sweep at once. A regular file is cut back to its last whole row, and what stdio still
  // holds is dropped, so that closing it cannot add the rest later.
  struct stat out_stat {};
  off_t whole = fstat(fileno(out), &out_stat) == 0 && S_ISREG(out_stat.st_mode)
                    ? lseek(fileno(out), 0, SEEK_CUR)
                    : -1;
  const auto on_row = [&](const Row& row) {
    const std::string line = csv_line(row, plan);
    if (std::fwrite(line.data(), 1, line.size(), out) != line.size() || std::fflush(out) != 0) {
      write_error = std::strerror(errno);
      __fpurge(out);
      if (whole >= 0 && ftruncate(fileno(out), whole) != 0) {
        // Nothing more to do: the failure is reported as it is.
      }
      return false;
    }
    if (whole >= 0) whole = lseek(fileno(out), 0, SEEK_CUR);
    if (picture) picture->add(row.sweep, row.hop * plan.hop_bins, row.dbfs, row.taken);
    return true;
  };

  SweepLimits limits;
  limits.sweeps = o.sweeps;
  limits.seconds = o.seconds;
  limits.samples_per_hop = o.samples_per_hop;
  limits.rate_hz = rate;
  limits.progress = isatty(STDERR_FILENO) != 0;
  std::fprintf(stderr,
               "norva-sweep: %zu hops of %.3f MHz, %zu bins of %.2f Hz (FFT %zu) at %.3f MS/s on "
               "%s, %s\n",
               plan.hops.size(), static_cast<double>(plan.hop_bins) * plan.bin_hz / 1e6, total_bins,
               plan.bin_hz, plan.fft_size, rate / 1e6, rx->describe().c_str(),
               rx->kind() == norva::receivers::Kind::kKestrel && plan.hops.size() > 1
                   ? "hopping by the firmware's scan lists"
                   : "retuning hop by hop");
  SweepResult result;
  try {
    result = run_sweep(*rx, plan, limits, on_row);
  } catch (const std::exception& e) {
    return report_failure(std::string("the sweep failed: ") + e.what());
  }

  if (!write_error.empty()) {
    return report_failure("cannot write " + (o.out_path == "-" ? "standard output" : o.out_path) +
                          ": " + write_error);
  }
  if (picture) {
    std::string png;
    if (const std::string failed = draw_heat_map(*picture, png); !failed.empty()) {
      return report_failure(failed);
    }
    if (!picture_file.write(png, error)) return report_failure(error);
  }
  if (!result.failure.empty()) return report_failure(result.failure);
  if (result.lost) {
    return report_failure("the stream ended after " + std::to_string(result.sweeps) +
                          " sweeps (error " + rx->stream_result_text(result.stream_code) +
                          "); check the receiver's connection and try again");
  }
  // The run's figures, on one line that bench/sweep reads.
  const double seconds = std::max(result.seconds, 1e-9);
  const double delivered = static_cast<double>(result.delivered_samples);
  std::fprintf(stderr,
               "norva-sweep: %llu rows, %llu sweeps in %.2f s: %.1f MHz/s swept, %.3f MS/s "
               "delivered, %.3f of them measured, %.2f ns of CPU per delivered sample for the "
               "spectra%s\n",
               static_cast<unsigned long long>(result.rows),
               static_cast<unsigned long long>(result.sweeps), result.seconds,
               static_cast<double>(result.rows) * static_cast<double>(plan.hop_bins) * plan.bin_hz /
                   seconds / 1e6,
               delivered / seconds / 1e6,
               delivered > 0 ? static_cast<double>(result.used_samples) / delivered : 0.0,
               delivered > 0 ? result.sink_cpu_seconds * 1e9 / delivered : 0.0,
               result.stop_signal == SIGINT    ? "; stopped by SIGINT"
               : result.stop_signal == SIGTERM ? "; stopped by SIGTERM"
                                               : "");
  return kExitOk;
}
