// The control transport and the chip-level operations against the emulated receiver.
#include "classic_usb.h"

using namespace norva_test;

// A null pointer or a zero length sends no request and prints nothing, for both reads and writes.
TEST_F(ClassicUsbTest, I2cWithoutDataSendsNothing) {
  open_and_clear();
  uint8_t byte = 1;
  const std::string printed = capture_stdout([&] {
    norva_i2c_write(dev, 0x60, nullptr, 4);
    norva_i2c_write(dev, 0x60, &byte, 0);
    norva_i2c_read(dev, 0x60, nullptr, 4);
    norva_i2c_read(dev, 0x60, &byte, 0);
  });
  EXPECT_EQ(printed, "");
  EXPECT_TRUE(sent().empty());
}

// A control transfer's length field is 16 bits, so 70000 bytes cannot fit in one request. Nothing
// is sent, and the write prints err -4.
TEST_F(ClassicUsbTest, I2cLongerThanOneControlTransferIsNotSentInPart) {
  open_and_clear();
  std::vector<uint8_t> big(70000, 0x11);
  const std::string printed =
      capture_stdout([&] { norva_i2c_write(dev, 0x60, big.data(), 70000); });
  EXPECT_EQ(printed, "norva_i2c_write() err -4\n");
  EXPECT_TRUE(sent().empty());
}

// A short reply, a stall and no answer each print err -4 from the layer that failed. A failed
// register read yields 0.
TEST_F(ClassicUsbTest, ShortAndFailedTransfersReportMinusFour) {
  open_and_clear();
  rx->inject_fault(fault_on(NORVA_REQ_I2C, usbemu::FaultKind::kShort, 1));
  std::string printed = capture_stdout([&] { norva_si5351c_write_reg(dev, 16, 0x4D); });
  EXPECT_EQ(printed, "norva_i2c_write() err -4\n");

  rx->inject_fault(fault_on(NORVA_REQ_I2C, usbemu::FaultKind::kStall, 0, std::nullopt, 0xC0));
  uint8_t value = 9;
  printed = capture_stdout([&] { value = norva_si5351c_read_reg(dev, 16); });
  EXPECT_EQ(value, 0);
  EXPECT_EQ(printed, "norva_i2c_read() err -4\n");

  rx->inject_fault(fault_on(NORVA_REQ_MAX2830, usbemu::FaultKind::kNoAnswer));
  printed = capture_stdout([&] { norva_max2830_write_reg(dev, 3, 0x75); });
  EXPECT_EQ(printed, "norva_max2830_write_reg() err -4\n");

  rx->inject_fault(fault_on(NORVA_REQ_RFFC507X, usbemu::FaultKind::kIoError));
  // The RFFC507X write returns -4 on an I/O error instead of printing it.
  printed = capture_stdout([&] { EXPECT_EQ(norva_rffc507x_write_reg(dev, 3, 0x1234), -4); });
  EXPECT_EQ(printed, "");
}

TEST_F(ClassicUsbTest, Si5351cRegisterAccess) {
  open_and_clear();
  rx->classic().set_si5351c_register(200, 0x5A);
  EXPECT_EQ(norva_si5351c_read_reg(dev, 200), 0x5A);
  norva_si5351c_write_reg(dev, 201, 0x33);
  uint8_t raw[3] = {202, 0x01, 0x02};
  norva_si5351c_write(dev, raw, 3);
  uint8_t back[2] = {};
  uint8_t pointer = 202;
  norva_si5351c_write(dev, &pointer, 1);  // a bare register number sets the read pointer
  norva_si5351c_read(dev, back, 2);
  EXPECT_EQ(back[0], 0x01);
  EXPECT_EQ(back[1], 0x02);
  const auto log = sent();
  ASSERT_GE(log.size(), 2u);
  // A register read first writes the register number, then issues a 1-byte IN request at address
  // 0x60.
  EXPECT_EQ(log[0], i2c({200}));
  EXPECT_EQ(log[1], in_req(NORVA_REQ_I2C, 0x60, 0, 1));
  EXPECT_EQ(board().si5351c[201], 0x33);
}

TEST_F(ClassicUsbTest, Si5351cParameterBlocksAndClockGates) {
  open_and_clear();
  // PLL blocks sit 8 registers apart: PLL 2 starts at 42, and PLL 5 is taken as 5 mod 4 = 1,
  // starting at 34.
  norva_si5351c_config_pll(dev, 2, 0x2600, 0, 1);  // PLL number taken modulo 4
  norva_si5351c_config_pll(dev, 5, 0x12345, 0x6789A, 0xBCDEF);
  norva_si5351c_config_msynth(dev, 2, 0x0E00, 0, 1, 3);
  EXPECT_EQ(norva_rffc507x_clock(dev, 0), 0);
  EXPECT_EQ(norva_max2830_clock(dev, 7), 0);
  // For 0x12345, 0x6789A, 0xBCDEF the bytes go as follows. First come the low 16 bits of the third
  // parameter (CD EF). Next, the first parameter's top bits and its low 16 bits (01 23 45). Then a
  // byte joining the top nibbles of the third and second parameters (B6), and finally the second
  // parameter's low 16 bits (78 9A).
  EXPECT_EQ(sent(), (std::vector<Req>{integer_block(42, 0x2600),
                                      i2c({34, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0xB6, 0x78, 0x9A}),
                                      i2c({58, 0x00, 0x01, 0x30, 0x0E, 0x00, 0x00, 0x00, 0x00}),
                                      si_reg(16, 0xCD), si_reg(20, 0x4D)}));
}

TEST_F(ClassicUsbTest, Rffc507xReadAndCommit) {
  open_and_clear();
  rx->classic().set_rffc507x_register(5, 0x1234);
  uint16_t value = 0;
  EXPECT_EQ(norva_rffc507x_read_reg(dev, 5, &value), 0);
  EXPECT_EQ(value, 0x1234);
  // With a null output pointer nothing is sent and 0 is returned: the log holds only one request
  // for the two reads.
  EXPECT_EQ(norva_rffc507x_read_reg(dev, 5, nullptr), 0);
  EXPECT_EQ(sent(), std::vector<Req>{in_req(NORVA_REQ_RFFC507X, 5, 0, 2)});

  // A one-byte reply is no register value: the header promises 0 for a failed read.
  rx->inject_fault(fault_on(NORVA_REQ_RFFC507X, usbemu::FaultKind::kShort, 1));
  EXPECT_EQ(norva_rffc507x_read_reg(dev, 5, &value), -4);
  EXPECT_EQ(value, 0);

  rx->clear_log();
  // Commit with flag 0 sends nothing when no register has changed. Flag 1 sends all 31 registers
  // in order.
  EXPECT_EQ(norva_rffc507x_commit(dev, 0), 0);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(norva_rffc507x_commit(dev, 1), 0);
  const auto log = sent();
  ASSERT_EQ(log.size(), 31u);
  for (uint8_t i = 0; i < 31; ++i) EXPECT_EQ(log[i], rffc_reg(i, dev->rffc507x_regs[i]));
}

TEST_F(ClassicUsbTest, FailedCommitIsNotResent) {
  open_and_clear();
  rx->inject_fault(fault_on(NORVA_REQ_RFFC507X, usbemu::FaultKind::kStall));
  dev->rffc507x_regs[7] = 0x1111;
  EXPECT_EQ(norva_rffc507x_commit(dev, 0), 0);
  // The failed write still counts as sent, so the next commit sends nothing.
  EXPECT_EQ(dev->rffc507x_regs_sent[7], 0x1111);
  rx->clear_log();
  EXPECT_EQ(norva_rffc507x_commit(dev, 0), 0);
  EXPECT_TRUE(sent().empty());
}

TEST_F(ClassicUsbTest, PassThroughRequests) {
  open_and_clear();
  EXPECT_EQ(norva_fx3_command(dev, 0xAA, 0x1234, 0x5678), 0);
  EXPECT_EQ(norva_rx_set_user_gpo(dev, 0xBEEF), 0);
  EXPECT_EQ(norva_rx_set_dev_gpo(dev, 0x0001), 0);
  const auto s = board();
  ASSERT_EQ(s.fx3_commands.size(), 1u);
  EXPECT_EQ(s.fx3_commands[0].request, 0xAA);
  EXPECT_EQ(s.fx3_commands[0].value, 0x1234);
  EXPECT_EQ(s.fx3_commands[0].index, 0x5678);
  EXPECT_EQ(s.user_gpo, 0xBEEF);
  EXPECT_EQ(s.board_gpo, 0x0001);
  // The board received 0x0001, but the record keeps its own copy of the board word.
  EXPECT_EQ(dev->board_gpo, 0x1F99);  // the stored word is not replaced ...
  ASSERT_EQ(norva_rx_set_lpf(dev, 30e6), 0);
  // Setting the low-pass filter starts from the record's 0x1F99, not from the word that was last
  // sent.
  EXPECT_EQ(board().board_gpo, 0x1F59);  // ... and the next edit starts from it

  rx->inject_fault(fault_on(0xAA, usbemu::FaultKind::kStall));
  EXPECT_EQ(norva_fx3_command(dev, 0xAA, 0, 0), LIBUSB_ERROR_PIPE);
  // A null record returns -1 without sending anything.
  EXPECT_EQ(norva_fx3_command(nullptr, 0xAA, 0, 0), -1);
}

TEST_F(ClassicUsbTest, FailingChipWritesDoNotStopTuning) {
  open_and_clear();
  rx->inject_fault(fault_on(NORVA_REQ_MAX2830, usbemu::FaultKind::kStall, 0));
  double actual = 0;
  int rc = -1;
  const std::string printed =
      capture_stdout([&] { rc = norva_rx_set_frequency(dev, 433.92e6, &actual); });
  // The failed MAX2830 write is printed, yet tuning still returns 0 and reports the achieved
  // frequency.
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(printed, "norva_max2830_write_reg() err -4\n");
  EXPECT_NEAR(actual, 433919996.463248, 1e-6);
  EXPECT_EQ(board().max2830[3], 0x0075);
}
