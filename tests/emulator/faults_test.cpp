// Fault injection on control requests, seen through libusb.
#include "libusb_session.h"

namespace {

using usbemu::Fault;
namespace req = usbemu::classic_req;

using usbemu::FaultMatch;

// Each case is one fault, or none, and the expected outcome of the same two requests.
struct FaultCase {
  const char* name;
  std::optional<Fault> fault;
  int info_result;     // result of the INFO read (64 bytes)
  int gpo_result;      // result of a DEV_GPO write after it
  uint16_t board_gpo;  // board control word afterwards
};

// This lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class UsbemuFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(UsbemuFaults, ControlRequestOutcome) {
  const FaultCase& c = GetParam();
  usbemu::Testbed bed;
  usbemu::Device& rx = bed.add_device(usbemu::classic_receiver());
  LibusbSession usb;
  libusb_device_handle* h = usb.open_claimed(rx);
  // The fault is injected after opening and claiming, so those requests do not count toward
  // matches. That makes nth(2) hit the DEV_GPO write.
  if (c.fault) rx.inject_fault(*c.fault);

  unsigned char text[64];
  EXPECT_EQ(libusb_control_transfer(h, 0xC0, req::kInfo, 0, 0, text, 64, 300), c.info_result);
  // A short time-out keeps the no-answer case quick; libusb discards the URB itself.
  EXPECT_EQ(libusb_control_transfer(h, 0x40, req::kDevGpo, 0x1234, 0, nullptr, 0, 50),
            c.gpo_result);
  // The board word stays 0 whenever the write failed or never reached the board.
  EXPECT_EQ(rx.classic().board_gpo(), c.board_gpo);
  const usbemu::UrbCounts counts = rx.control_counts();
  EXPECT_EQ(counts.pending, 0u);
  EXPECT_EQ(counts.in_flight(), 0u);
  // Every URB ends either completed or discarded, including the timed-out one in no_answer.
  EXPECT_EQ(counts.completed + counts.discarded, counts.submitted);
}

// other_type matches DEV_GPO only as an IN request, so the OUT write passes. times(0) matches
// every request. After disconnect, later requests fail as well.
const FaultCase kCases[] = {
    {"none", std::nullopt, 6, 0, 0x1234},
    {"stall", Fault::stall(FaultMatch::request_code(req::kInfo)), LIBUSB_ERROR_PIPE, 0, 0x1234},
    {"io_error", Fault::io_error(FaultMatch::request_code(req::kInfo)), LIBUSB_ERROR_IO, 0, 0x1234},
    {"short_in", Fault::short_transfer(FaultMatch::request_code(req::kInfo), 2), 2, 0, 0x1234},
    {"second_request", Fault::stall(FaultMatch::any().nth(2)), 6, LIBUSB_ERROR_PIPE, 0},
    {"by_value", Fault::io_error(FaultMatch::any().with_value(0x1234)), 6, LIBUSB_ERROR_IO, 0},
    {"other_type", Fault::stall(FaultMatch::request_code(req::kDevGpo).with_type(0xC0)), 6, 0,
     0x1234},
    {"every_match", Fault::stall(FaultMatch::any().times(0)), LIBUSB_ERROR_PIPE, LIBUSB_ERROR_PIPE,
     0},
    {"no_answer", Fault::no_answer(FaultMatch::request_code(req::kDevGpo)), 6, LIBUSB_ERROR_TIMEOUT,
     0},
    {"disconnect", Fault::disconnect(FaultMatch::request_code(req::kInfo)), LIBUSB_ERROR_NO_DEVICE,
     LIBUSB_ERROR_NO_DEVICE, 0},
};

// Each test instance is named after its case.
INSTANTIATE_TEST_SUITE_P(Cases, UsbemuFaults, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(UsbemuFaultsOut, ShortWriteMovesFewerBytesAndLeavesTheBoardAlone) {
  usbemu::Testbed bed;
  usbemu::Device& rx = bed.add_device(usbemu::classic_receiver());
  LibusbSession usb;
  libusb_device_handle* h = usb.open_claimed(rx);
  rx.inject_fault(Fault::short_transfer(FaultMatch::request_code(req::kMax2830), 2));
  unsigned char payload[3] = {4, 0x21, 0x03};
  // The fault is used up by one match, so the second identical write moves all three bytes.
  EXPECT_EQ(libusb_control_transfer(h, 0x40, req::kMax2830, 1, 0, payload, 3, 300), 2);
  EXPECT_EQ(libusb_control_transfer(h, 0x40, req::kMax2830, 1, 0, payload, 3, 300), 3);
  const auto log = rx.vendor_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].faulted);
  EXPECT_EQ(log[0].actual_length, 2u);
  EXPECT_EQ(log[0].data.size(), 3u);  // what the host sent
  // Register 4 counts only the full write, because the cut one left the board alone.
  EXPECT_EQ(rx.classic().state().max2830_writes[4], 1u);
}

}  // namespace
