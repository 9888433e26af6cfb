// norva-rx: records complex samples from a receiver into a file (cf32, cs16 or WAV), with
// an optional averaged spectrum as an SVG picture.
#include "adapter.h"
#include "cli.h"
#include "command_line.h"
#include "output_files.h"
#include "receiver.h"
#include "recorder.h"
#include "rx_options.h"
#include "sample_writer.h"
#include "setting_checks.h"
#include "spectrum.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

using namespace norva::tools;
using namespace norva::rx;
using norva::receivers::Receiver;

// What the user can do about a setting the receiver did not take: a failed control transfer
// is no matter of the value asked for.
std::string remedy(const Receiver& rx, int rc, const std::string& otherwise) {
  // Only a failed control transfer gets connection advice, split by whether the receiver has gone;
  // any other code keeps the caller's hint about the value.
  if (rc != norva::receivers::Adapter::kTransferFailed) return otherwise;
  return rx.lost() ? "; the receiver is no longer attached: plug it in again"
                   : "; the receiver did not take the setting: check its connection, try again";
}

// Applies settings in a fixed order: frequency, sample rate, then bandwidth, LNA and VGA only when
// given. The first refusal stops the sequence and returns report_failure's status. tuned and rate
// receive the values the receiver actually set, and later code uses them.
int apply_settings(Receiver& rx, const RxOptions& o, double& tuned, double& rate) {
  int rc = rx.set_frequency(o.frequency_hz, tuned);
  if (rc != 0) {
    return report_failure("the receiver cannot tune to " +
                          std::to_string(std::llround(o.frequency_hz)) + " Hz: error " +
                          rx.error_text(rc) + remedy(rx, rc, "; choose a frequency in its range"));
  }
  rc = rx.set_sample_rate(o.rate_hz, rate);
  if (rc != 0) {
    return report_failure("the receiver cannot set the sample rate: error " + rx.error_text(rc) +
                          remedy(rx, rc, "; norva-info lists its rates"));
  }
  double bandwidth = 0.0;
  // The assignment inside the condition runs only when --bandwidth was given; the bandwidth
  // actually set is not used further.
  if (o.bandwidth_hz && (rc = rx.set_bandwidth(*o.bandwidth_hz, bandwidth)) != 0) {
    return report_failure("the receiver cannot set the bandwidth: error " + rx.error_text(rc) +
                          remedy(rx, rc, ""));
  }
  if (o.lna && (rc = rx.set_lna_level(*o.lna)) != 0) {
    return report_failure("the receiver cannot set the LNA gain: error " + rx.error_text(rc) +
                          remedy(rx, rc, ""));
  }
  if (o.vga && (rc = rx.set_vga_level(*o.vga)) != 0) {
    return report_failure("the receiver cannot set the VGA gain: error " + rx.error_text(rc) +
                          remedy(rx, rc, ""));
  }
  return kExitOk;
}

int write_spectrum(PictureFile& picture, const Spectrum& spectrum, double tuned, double rate) {
  // The peak and the picture come from the same dBFS vector, so the stderr line matches what the
  // SVG shows.
  const std::vector<double> db = spectrum.dbfs();
  const Peak peak = find_peak(db, rate);
  const std::string svg = spectrum_svg(db, tuned, rate, peak);
  std::string error;
  if (!picture.write(svg, error)) return report_failure(error);
  std::fprintf(stderr,
               "norva-rx: spectrum peak at %+.0f Hz from %.0f Hz (%.1f dBFS, %zu blocks of %zu "
               "samples); picture written to %s\n",
               peak.offset_hz, tuned, peak.dbfs, spectrum.blocks(), kSpectrumBins,
               output_name(picture.path()).c_str());
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  set_program_name("norva-rx");
  norva::tools::block_stop_signals();
  const norva::rx::ParseResult parsed = parse_rx_options(argc, argv);
  if (const auto status = answer_command_line(parsed, "norva-rx", rx_usage(), stdout)) {
    return *status;
  }
  const RxOptions& o = std::get<RxOptions>(parsed);
  // With -n the WAV limit is known before any device is opened; with -t it can only be checked
  // once the rate is set, further down.
  if (o.format == Format::kWav && o.samples && *o.samples > kMaxWavSamples) {
    return report_usage_error("a WAV file holds at most " + std::to_string(kMaxWavSamples) +
                              " samples; use cf32 or cs16");
  }

  // The outputs are checked before the receiver streams, not after the whole recording.
  std::string error;
  PictureFile picture("the spectrum picture");
  if (!o.spectrum_path.empty()) {
    // The clash check comes before the picture is opened, so naming the recording's own file never
    // creates or truncates anything.
    if (const auto clash =
            outputs_clash(o.out_path, fileno(stdout), o.spectrum_path,
                          {"--spectrum", "the recording's", "OUT", "the recording"})) {
      return report_usage_error(*clash);
    }
    // Opened now so that an unwritable path fails before the receiver streams, not after a whole
    // recording.
    if (!picture.open(o.spectrum_path, error)) return report_failure(error);
  }

  std::string failure;
  const std::unique_ptr<Receiver> rx = norva::receivers::open_requested(o.device, failure);
  if (!rx) return report_failure(failure);

  // A mutable copy goes to check_settings and apply_settings; o keeps the values the user gave.
  RxOptions settings = o;
  if (const int rc = check_settings(*rx, settings.frequency_hz, settings.rate_hz); rc != kExitOk) {
    return rc;
  }
  double tuned = o.frequency_hz, rate = settings.rate_hz;
  if (const int rc = apply_settings(*rx, settings, tuned, rate); rc != kExitOk) return rc;
  // With -t the count follows the rate the receiver actually took: -t 0.5 at 2000000 Hz gives
  // 1000000 samples; -t 0.0000001 gives 0.2, rounded to 0, refused below.
  const uint64_t wanted =
      o.samples ? *o.samples : static_cast<uint64_t>(std::llround(*o.seconds * rate));
  if (wanted == 0) return report_usage_error("-t is shorter than one sample at this rate");
  if (o.format == Format::kWav && wanted > kMaxWavSamples) {
    return report_usage_error("a WAV file holds at most " + std::to_string(kMaxWavSamples) +
                              " samples; use cf32 or cs16");
  }

  SampleWriter writer;
  // Opened only now because the writer is given the real rate and the sample count.
  if (!writer.open(o.out_path, stdout, o.format, rate, wanted, error)) {
    return report_failure(error + "; choose a writable path");
  }
  std::unique_ptr<Spectrum> spectrum;
  if (!o.spectrum_path.empty()) spectrum = std::make_unique<Spectrum>();

  RecordPlan plan;
  plan.samples = wanted;
  plan.rate_hz = rate;
  plan.progress = isatty(STDERR_FILENO) != 0;
  BlockAnalysis analysis;
  // analysis stays empty without --spectrum; the lambda captures the unique_ptr by reference, and
  // spectrum outlives the record call.
  if (spectrum) analysis = [&spectrum](const float* iq, size_t n) { spectrum->add(iq, n); };
  const RecordResult result = record(*rx, writer, analysis, plan);
  // finish runs before any result is checked, so the output is finished on every path; its error
  // is reported only when no stream failure or write error comes first.
  const bool finished = writer.finish(error);
  if (!result.failure.empty()) return report_failure("the recording failed: " + result.failure);

  if (!result.write_error.empty())
    return report_failure(result.write_error +
                          "; make room on the disk, or keep reading the output");
  if (!finished) return report_failure(error);
  // The picture is written only after the samples are safely finished; an earlier return leaves it
  // unwritten.
  if (spectrum) {
    if (const int rc = write_spectrum(picture, *spectrum, tuned, rate); rc != kExitOk) return rc;
  }
  // A stop by signal is not a failure: the exit status comes from report_gaps, 0 or kExitGaps.
  if (result.stop_signal != 0) {
    std::fprintf(stderr, "norva-rx: stopped by %s after %llu of %llu samples; %s holds them\n",
                 result.stop_signal == SIGINT ? "SIGINT" : "SIGTERM",
                 static_cast<unsigned long long>(result.written),
                 static_cast<unsigned long long>(wanted), output_name(o.out_path).c_str());
    return report_gaps(result);
  }
  // Fewer samples without a signal means the stream itself ended early; the library's result code
  // is named.
  if (result.written < wanted) {
    return report_failure("the stream ended after " + std::to_string(result.written) + " of " +
                          std::to_string(wanted) + " samples (error " +
                          rx->stream_result_text(result.stream_code) +
                          "); check the receiver's connection and try again");
  }
  // Lost buffers are only reported here; report_gaps decides the exit status from the gaps that
  // landed inside the written samples.
  if (result.lost_buffers > 0) {
    std::fprintf(stderr, "norva-rx: %llu buffers lost because %s did not keep up\n",
                 static_cast<unsigned long long>(result.lost_buffers),
                 output_name(o.out_path).c_str());
  }
  return report_gaps(result);
}
