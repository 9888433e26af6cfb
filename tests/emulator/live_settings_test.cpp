// Settings while streaming, as a host does them: the reading thread streams through the
// library's asynchronous read while another thread retunes, changes both gains and the sample
// rate, many times, with the real-time antenna signal norva-emu serves. No setter and no
// buffer may wait for long: a rate lowered after a while of streaming once held the stream
// back for as long as the samples so far would have taken at the new rate.
#include <gtest/gtest.h>

#include "live_settings.h"
#include "stdout_capture.h"
#include "usbemu/usbemu.h"

namespace {

using livesettings::Kind;

class LiveSettings : public ::testing::TestWithParam<Kind> {};

TEST_P(LiveSettings, StreamAndSettersKeepGoing) {
  usbemu::Testbed bed;
  usbemu::Device& classic = bed.add_device(usbemu::classic_receiver("C1"));
  usbemu::ClassicBoard& board = classic.classic();
  classic.set_bulk_source(
      usbemu::signal_source({}, [&board] { return board.signal_conditions(); }));
  usbemu::Device& kestrel = bed.add_device(usbemu::kestrel_receiver("K1"));
  usbemu::KestrelBoard& kboard = kestrel.kestrel();
  kestrel.set_bulk_source(
      kboard.samples(usbemu::signal_source({}, [&kboard] { return kboard.signal_conditions(); })));

  norva_test::StdoutCapture quiet;  // the libraries' cancellation messages
  const livesettings::Outcome outcome = livesettings::run(GetParam(), 20, std::chrono::seconds(20));
  const std::string printed = quiet.finish();
  EXPECT_TRUE(outcome.failure.empty()) << livesettings::describe(outcome) << "\n" << printed;
  EXPECT_EQ(outcome.rounds, 20);
  EXPECT_EQ(outcome.setter_failures, 0);
  // A cancel may find a transfer already done: libusb's NOT_FOUND is the library's answer then.
  EXPECT_TRUE(outcome.read_result == 0 || outcome.read_result == -5) << outcome.read_result;
  EXPECT_TRUE(classic.wait_until([&] { return classic.open_handles() == 0; }));
  EXPECT_TRUE(kestrel.wait_until([&] { return kestrel.open_handles() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Kinds, LiveSettings, ::testing::Values(Kind::kClassic, Kind::kKestrel),
                         [](const ::testing::TestParamInfo<Kind>& k) {
                           return k.param == Kind::kClassic ? "Classic" : "Kestrel";
                         });

}  // namespace
