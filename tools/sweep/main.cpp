// norva-sweep: a wide-band power sweep, written as CSV lines of one hop each (date, time, Hz
// low, Hz high, Hz step, samples, dBFS per bin), with an optional heat-map picture.
#include "cli.h"
#include "command_line.h"
#include "heat_map.h"
#include "receiver.h"
#include "setting_checks.h"
#include "stop_events.h"
#include "sweep_options.h"
#include "sweep_plan.h"
#include "sweeper.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace {

using namespace norvatools;
using namespace norvasweep;
using norva::receivers::Receiver;

// One CSV line: the bins are centred at Hz low + i × Hz step.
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
  for (double db : row.dbfs) {
    std::snprintf(field, sizeof field, ", %.2f", db);
    line += field;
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
  const norvasweep::ParseResult parsed = parse_sweep_options(argc, argv);
  if (const auto status = answer_command_line(parsed, "norva-sweep", sweep_usage(), stdout)) {
    return *status;
  }
  const SweepOptions& o = std::get<SweepOptions>(parsed);

  // The outputs are checked before the receiver is opened.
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
  if (!o.png_path.empty()) {
    if (o.png_path == o.out_path) return report_usage_error("--png must not be OUTPUT itself");
    FILE* png = std::fopen(o.png_path.c_str(), "wb");
    if (png == nullptr) {
      return report_failure("cannot write " + o.png_path + ": " + std::strerror(errno) +
                            "; choose a writable path");
    }
    std::fclose(png);
  }

  std::string failure;
  const std::unique_ptr<Receiver> rx = norva::receivers::open_requested(o.device, failure);
  if (!rx) return report_failure(failure);
  double rate = o.rate_hz;
  if (const int rc = norvatools::check_settings(*rx, o.start_hz, rate); rc != kExitOk) return rc;
  if (const int rc = apply_settings(*rx, o, rate); rc != kExitOk) return rc;

  const SweepPlan plan = make_plan(o.start_hz, o.stop_hz, rate, o.bin_hz);
  std::size_t total_bins = 0;
  for (const Hop& hop : plan.hops) total_bins += hop.bins;
  std::vector<std::vector<double>> picture;  // per sweep, every bin of the range
  bool write_failed = false;
  std::string write_error;
  const auto on_row = [&](const Row& row) {
    const std::string line = csv_line(row, plan);
    if (!write_failed &&
        (std::fwrite(line.data(), 1, line.size(), out) != line.size() || std::fflush(out) != 0)) {
      write_failed = true;
      write_error = std::strerror(errno);
    }
    if (o.png_path.empty()) return;
    while (picture.size() <= row.sweep) picture.emplace_back(total_bins, std::nan(""));
    std::copy(row.dbfs.begin(), row.dbfs.end(),
              picture[row.sweep].begin() + static_cast<std::ptrdiff_t>(row.hop * plan.hop_bins));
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
  const SweepResult result = run_sweep(*rx, plan, limits, on_row);

  if (write_failed) {
    return report_failure("cannot write " + (o.out_path == "-" ? "standard output" : o.out_path) +
                          ": " + write_error);
  }
  if (!o.png_path.empty()) {
    const std::string error =
        write_heat_map(o.png_path, picture, plan.hops.front().low_hz, plan.bin_hz);
    if (!error.empty()) return report_failure(error);
  }
  if (!result.failure.empty()) return report_failure(result.failure);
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
  if (result.stop_signal == 0 && !o.seconds && o.sweeps && result.sweeps < *o.sweeps) {
    return report_failure("the stream ended after " + std::to_string(result.sweeps) +
                          " sweeps (error " + rx->stream_result_text(result.stream_code) +
                          "); check the receiver's connection and try again");
  }
  return kExitOk;
}
