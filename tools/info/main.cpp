// norva-info: lists every attached receiver of both kinds with its board strings, firmware
// version and sample rates, as text or as one JSON document.
#include "cli.h"
#include "command_line.h"
#include "receiver.h"
#include "receiver_report.h"

#include <cstdio>
#include <cstring>

namespace {

// Passed to answer_command_line; the JSON shape and exit statuses described here must stay in step
// with reports_json and main.
const char* kUsage =
    "Usage: norva-info [--json]\n"
    "\n"
    "Lists every attached norva receiver, classic and kestrel: kind, index (as -d kind:N of\n"
    "the other tools takes it), serial number, manufacturer, product, hardware revision,\n"
    "firmware version and the sample rates it offers.\n"
    "\n"
    "  --json     one JSON document on stdout:\n"
    "             "
    "{\"receivers\":[{\"kind\":\"classic\"|\"kestrel\",\"index\":N,\"serial\":\"...\",\n"
    "             \"manufacturer\":\"...\",\"product\":\"...\",\"hw_revision\":\"...\",\n"
    "             \"fw_version\":\"...\",\"sample_rates\":[...]}]}\n"
    "             Board strings are what the receiver sends: in JSON, control characters\n"
    "             are escaped and bytes that are not UTF-8 become U+FFFD; in the text\n"
    "             listing both show as \\xNN and a backslash as \\\\, one line per field.\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "\n"
    "Exit status: 0 when every receiver was listed, 1 when none is attached (the JSON list\n"
    "is then empty) or a receiver could not be opened (one line on stderr each; the receiver\n"
    "is still listed with what is known), 2 for a usage error.\n";

struct InfoOptions {
  bool json = false;
};

norva::tools::ParseResult<InfoOptions> parse_info_options(int argc, char** argv) {
  InfoOptions o;
  // Any argument other than --json, --help or --version is refused; a repeated --json is accepted.
  // Order matters: "--bogus --help" is a usage error, "--help --bogus" shows help.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (norva::tools::is_help_option(a)) return norva::tools::ShowHelp{};
    if (a == "--version") return norva::tools::ShowVersion{};
    if (a != "--json") return norva::tools::UsageError{"unknown argument '" + a + "'"};
    o.json = true;
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace norva::tools;
  set_program_name("norva-info");
  const auto parsed = parse_info_options(argc, argv);
  if (const auto status = answer_command_line(parsed, "norva-info", kUsage, stdout)) {
    return *status;
  }
  const bool json = std::get<InfoOptions>(parsed).json;

  std::vector<ReceiverReport> reports;
  bool all_opened = true;
  // Every listed entry gets a report, even one that cannot be opened, so the output covers all
  // attached receivers.
  for (const norva::receivers::Entry& entry : norva::receivers::list_receivers()) {
    ReceiverReport report;
    std::string failure;
    // Each open failure prints its own line and the loop continues with the next receiver.
    if (!collect_report(entry, report, failure)) {
      report_failure(failure);
      all_opened = false;
    }
    reports.push_back(report);
  }
  FILE* out = stdout;
  if (json) {
    // The whole document is built first and written with one call, so an empty list still prints
    // {"receivers":[]}.
    std::fputs(reports_json(reports).c_str(), out);
  } else {
    std::fputs(reports_text(reports).c_str(), out);
  }
  std::fflush(out);
  // Checked after printing, so scripts reading stdout get a listing even when the exit status is a
  // failure.
  if (reports.empty()) {
    return report_failure(
        "no receiver attached: connect a classic or kestrel receiver "
        "(and check it shows in lsusb as 16d0:132e)");
  }
  // 1 when any receiver failed to open, even though all were listed.
  return all_opened ? kExitOk : kExitFailure;
}
