// norva-rx against receivers emulated in this process, whose frequency transfer fails: the
// failure is reported at once, in one line naming libusb's code and what to do (not the
// range hint a refused value gets), with status 1 and no recording.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "recording.h"
#include "tool_process.h"
#include "usbemu/classic_board.h"
#include "usbemu/kestrel_board.h"
#include "usbemu/usbemu.h"

namespace {

using namespace tooltest;

struct FaultCase {
  const char* name;
  bool kestrel;
  usbemu::FaultKind kind;
  const char* line;  // all norva-rx writes
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class NorvaRxSettingFault : public testing::TestWithParam<FaultCase> {};

RunResult rx_tuning(bool kestrel, const std::string& frequency, const std::string& out) {
  std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
  if (const char* a = std::getenv("ASAN_OPTIONS")) asan += std::string(":") + a;
  return run(
      {"/usr/bin/env", "LD_PRELOAD=libumockdev-preload.so.0", asan, NORVA_RX_PATH, "-d",
       kestrel ? "kestrel:0" : "classic:0", "-f", frequency, "-s", "8M", "-n", "100000", out},
      60s);
}

TEST_P(NorvaRxSettingFault, IsReportedInOneLineWithStatus1) {
  const FaultCase& c = GetParam();
  usbemu::Testbed bed;
  usbemu::Device& device = bed.add_device(c.kestrel ? usbemu::kestrel_receiver("NVK000000001")
                                                    : usbemu::classic_receiver("NVC000000001"));
  // The request that carries a frequency: the kestrel's frequency command, the first register
  // write of the classic's tuning (its MAX2830 IF).
  const usbemu::FaultMatch frequency =
      c.kestrel ? usbemu::FaultMatch::request_code(usbemu::kestrel_req::kCommand)
                      .with_value(usbemu::kestrel_cmd::kFrequency)
                : usbemu::FaultMatch::request_code(usbemu::classic_req::kMax2830);
  TempDir dir;
  const std::string out = dir.path("rec.cf32");

  // Opening tunes too: its requests of that kind are counted on a run that ends right after
  // the open (a frequency refused before anything is sent), and the fault hits the next one.
  const RunResult refused = rx_tuning(c.kestrel, "10M", out);
  ASSERT_EQ(refused.status, 1) << refused.err;
  unsigned at_open = 0;
  for (const usbemu::ControlRecord& r : device.vendor_log()) {
    at_open += r.setup.request == *frequency.request &&
               (!frequency.value || r.setup.value == *frequency.value);
  }
  ASSERT_GT(at_open, 0u);
  usbemu::FaultMatch set_by_rx = frequency;
  set_by_rx.nth(at_open + 1);
  device.inject_fault({set_by_rx, c.kind, 0});

  const RunResult r = rx_tuning(c.kestrel, "868.3M", out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, c.line);
  EXPECT_FALSE(std::filesystem::exists(out));
  if (c.kind != usbemu::FaultKind::kDisconnect) {
    EXPECT_TRUE(device.wait_until([&] { return device.open_handles() == 0; }));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NorvaRxSettingFault,
    testing::Values(
        FaultCase{"KestrelStall", true, usbemu::FaultKind::kStall,
                  "norva-rx: the receiver cannot tune to 868300000 Hz: error -9 "
                  "(LIBUSB_ERROR_PIPE); the receiver did not take the setting: check its "
                  "connection, try again\n"},
        FaultCase{"KestrelUnplugged", true, usbemu::FaultKind::kDisconnect,
                  "norva-rx: the receiver cannot tune to 868300000 Hz: error -4 "
                  "(LIBUSB_ERROR_NO_DEVICE); the receiver is no longer attached: plug it in "
                  "again\n"},
        FaultCase{"ClassicStall", false, usbemu::FaultKind::kStall,
                  "norva-rx: the receiver cannot tune to 868300000 Hz: error -9 "
                  "(LIBUSB_ERROR_PIPE); the receiver did not take the setting: check its "
                  "connection, try again\n"}),
    [](const testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

}  // namespace
