// Return codes, the open-record rule and what every operation does with a null record or one
// that is not open (no USB needed: nothing may be sent).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device_record.h"
#include "norva.h"
#include "stdout_capture.h"

using norva_test::capture_stdout;

namespace {

// Frees test records through release_record once their RecordPtr goes out of scope.
struct RecordDeleter {
  void operator()(norva_dev* d) const { norva::release_record(d); }
};
using RecordPtr = std::unique_ptr<norva_dev, RecordDeleter>;

// A record that norva_rx_open has never filled, used as the "not open" case.
RecordPtr closed_record() { return RecordPtr(norva::allocate_record()); }

// Concatenates line times times, to build the expected output of N identical failure messages.
std::string repeat(const std::string& line, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += line;
  return s;
}

}  // namespace

// Codes 0 to -9 have their own texts, compared byte for byte. Any other code, such as 1 or -10,
// gets the same text as -4.
TEST(ErrorName, TextsOfTheCodeTable) {
  const std::vector<std::pair<int, const char*>> cases = {
      {0, "Ok"},
      {-1, "No device spesified, dev == NUL"},
      {-2, "Device is not open, please use norva_rx_open() first"},
      {-3, "Memory allocation error"},
      {-4, "Unknown error"},
      {-5, "Could not read in async mode while sync mode started"},
      {-6, "Could not start sync mode while async reading"},
      {-7, "Sync mode is not started"},
      {-8, "Unsuppotred parameter or mode"},
      {-9, "libusb error"},
      {1, "Unknown error"},
      {-10, "Unknown error"},
  };
  for (const auto& [code, text] : cases) EXPECT_STREQ(norva_rx_error_name(code), text) << code;
}

TEST(Record, FreshRecordIsZeroFilledAndNotOpen) {
  RecordPtr dev = closed_record();
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->stream_state.load(), norva::STREAM_IDLE);
  EXPECT_EQ(dev->band, 0);
  EXPECT_EQ(dev->board_gpo, 0);
  EXPECT_EQ(norva_check(nullptr), -1);
  EXPECT_EQ(norva_check(dev.get()), -2);
  // A context alone does not make a record open.
  dev->libusb_ctx = reinterpret_cast<libusb_context*>(dev.get());
  EXPECT_EQ(norva_check(dev.get()), -2);
  // Reset before the record goes back to the deleter, so release_record never sees the borrowed
  // pointer as a context.
  dev->libusb_ctx = nullptr;
}

TEST(Record, OperationsRefuseNullAndClosedRecords) {
  RecordPtr closed = closed_record();
  double d = 0;
  unsigned u = 0;
  uint16_t w = 0;
  // Every operation must return -1 for null and -2 for the closed record, and must print nothing.
  const std::vector<std::pair<const char*, std::function<int(norva_dev_t*)>>> ops = {
      {"close", [](norva_dev_t* x) { return norva_rx_close(x); }},
      {"reset", [](norva_dev_t* x) { return norva_rx_reset(x); }},
      {"board_info",
       [](norva_dev_t* x) {
         // The record check comes first, so null output pointers are never reached.
         return norva_rx_get_board_info(x, nullptr, nullptr, nullptr, nullptr, nullptr);
       }},
      {"fx3", [](norva_dev_t* x) { return norva_fx3_command(x, 0xAA, 1, 2); }},
      {"user_gpo", [](norva_dev_t* x) { return norva_rx_set_user_gpo(x, 1); }},
      {"dev_gpo", [](norva_dev_t* x) { return norva_rx_set_dev_gpo(x, 1); }},
      {"rffc_write", [](norva_dev_t* x) { return norva_rffc507x_write_reg(x, 1, 2); }},
      {"rffc_read", [&](norva_dev_t* x) { return norva_rffc507x_read_reg(x, 1, &w); }},
      {"set_frequency", [&](norva_dev_t* x) { return norva_rx_set_frequency(x, 1e8, &d); }},
      {"direct_sampling", [](norva_dev_t* x) { return norva_rx_set_direct_sampling(x, 1); }},
      {"samplerate", [&](norva_dev_t* x) { return norva_rx_set_samplerate(x, 1e7, &d); }},
      {"samplerates", [&](norva_dev_t* x) { return norva_rx_get_samplerates(x, nullptr, &u); }},
      {"lpf", [](norva_dev_t* x) { return norva_rx_set_lpf(x, 1e7); }},
      {"bandwidth", [&](norva_dev_t* x) { return norva_rx_set_bandwidth(x, 1e7, &d); }},
      {"lna", [](norva_dev_t* x) { return norva_rx_set_lna_gain(x, 1); }},
      {"vga", [](norva_dev_t* x) { return norva_rx_set_vga_gain(x, 1); }},
      {"clk_source", [](norva_dev_t* x) { return norva_rx_set_clk_source(x, 1); }},
      {"write_firmware",
       [](norva_dev_t* x) { return norva_rx_write_firmware(x, "/nonexistent", 1); }},
      {"read_firmware",
       [](norva_dev_t* x) { return norva_rx_read_firmware(x, "/nonexistent", 1); }},
  };
  // Both calls run inside one capture, so any text printed by either fails the check.
  for (const auto& [name, op] : ops) {
    std::string printed = capture_stdout([&] {
      EXPECT_EQ(op(nullptr), -1) << name;
      EXPECT_EQ(op(closed.get()), -2) << name;
    });
    EXPECT_EQ(printed, "") << name;
  }
  // Refused calls left their output arguments unwritten.
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(u, 0u);
  // Nothing of the closed record was touched, and it was not freed by close.
  EXPECT_EQ(closed->board_gpo, 0);
  // Closing a record that is not open returns -2 without freeing it, which is why closed is still
  // readable here.
  EXPECT_EQ(closed->reset_on_close, 0);
}

// Unlike the operations above, these lower-level calls print "name() err code" when the record
// check fails.
TEST(Record, RegisterLevelWritesReportTheirFailure) {
  RecordPtr closed = closed_record();
  uint8_t byte = 7;
  const std::string printed = capture_stdout([&] {
    norva_i2c_write(nullptr, 0x60, &byte, 1);
    norva_i2c_write(closed.get(), 0x60, &byte, 1);
    norva_i2c_read(nullptr, 0x60, &byte, 1);
    norva_i2c_read(closed.get(), 0x60, &byte, 1);
    norva_max2830_write_reg(nullptr, 1, 2);
    norva_max2830_write_reg(closed.get(), 1, 2);
  });
  EXPECT_EQ(printed,
            "norva_i2c_write() err -1\nnorva_i2c_write() err -2\n"
            "norva_i2c_read() err -1\nnorva_i2c_read() err -2\n"
            "norva_max2830_write_reg() err -1\nnorva_max2830_write_reg() err -2\n");
  // The failed reads left the buffer as it was.
  EXPECT_EQ(byte, 7);
}

TEST(Record, Si5351cOperationsOnNullAndClosedRecords) {
  RecordPtr closed = closed_record();
  uint8_t value = 1;
  // A register read prints two failures, a write and then a read, and yields 0.
  std::string printed = capture_stdout([&] { value = norva_si5351c_read_reg(nullptr, 5); });
  EXPECT_EQ(value, 0);
  EXPECT_EQ(printed, "norva_i2c_write() err -1\nnorva_i2c_read() err -1\n");

  int rc = 0;
  // Each of the ten register writes reports -1, and init returns -1.
  printed = capture_stdout([&] { rc = norva_si5351c_init(nullptr); });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(printed, repeat("norva_i2c_write() err -1\n", 10));

  // A record that is not open still gets its reference frequencies.
  printed = capture_stdout([&] { rc = norva_si5351c_init(closed.get()); });
  // On a closed record the ten writes fail with -2, yet init returns 0 and the 40 MHz references
  // are still stored.
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(printed, repeat("norva_i2c_write() err -2\n", 10));
  EXPECT_EQ(closed->rffc507x_ref_hz, 40000000u);
  EXPECT_EQ(closed->max2830_ref_hz, 40000000.0);

  printed = capture_stdout([&] {
    // Both clock calls return 0 even though their single write failed.
    EXPECT_EQ(norva_rffc507x_clock(nullptr, 1), 0);
    EXPECT_EQ(norva_max2830_clock(closed.get(), 0), 0);
  });
  EXPECT_EQ(printed, "norva_i2c_write() err -1\nnorva_i2c_write() err -2\n");
}

TEST(Record, Max2830OperationsOnNullAndClosedRecords) {
  RecordPtr closed = closed_record();
  int rc = 1;
  // All sixteen register writes report -1, yet init returns 0.
  std::string printed = capture_stdout([&] { rc = norva_max2830_init(nullptr); });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(printed, repeat("norva_max2830_write_reg() err -1\n", 16));

  // Null record: refused before anything is read, computed or written.
  double actual = -5.0;
  printed = capture_stdout([&] { rc = norva_max2830_set_frequency(nullptr, 2.4e9, &actual); });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(actual, -5.0);
  EXPECT_EQ(printed, "");

  // Not open: the writes fail, the actual frequency is still computed.
  closed->max2830_ref_hz = 40e6;
  printed =
      capture_stdout([&] { rc = norva_max2830_set_frequency(closed.get(), 2.35e9, &actual); });
  EXPECT_EQ(rc, 0);
  // The actual frequency comes from the 40 MHz reference set above, whatever the writes do. It
  // differs slightly from the 2.35 GHz asked for.
  EXPECT_DOUBLE_EQ(actual, 2350000009.536752);
  EXPECT_EQ(printed, repeat("norva_max2830_write_reg() err -2\n", 3));
}

TEST(Record, Rffc507xOperationsOnNullAndClosedRecords) {
  RecordPtr closed = closed_record();
  EXPECT_EQ(norva_rffc507x_commit(nullptr, 1), -1);
  EXPECT_EQ(norva_rffc507x_commit(closed.get(), 1), -1);  // -1, not -2
  // init, like commit, returns -1 for both records.
  EXPECT_EQ(norva_rffc507x_init(nullptr), -1);
  EXPECT_EQ(norva_rffc507x_init(closed.get()), -1);

  uint64_t actual = 77;
  EXPECT_EQ(norva_rffc507x_set_lo_frequency_hz(nullptr, 1000000000, &actual), -1);
  EXPECT_EQ(actual, 77u);
  closed->rffc507x_ref_hz = 40000000;
  // A 0 Hz request is refused as unsupported before actual is written.
  EXPECT_EQ(norva_rffc507x_set_lo_frequency_hz(closed.get(), 0, &actual), NORVA_ERR_UNSUPPORTED);
  EXPECT_EQ(actual, 77u);

  // Not open: computed and kept in the shadow, nothing sent, sent copy untouched.
  const std::string printed = capture_stdout(
      [&] { EXPECT_EQ(norva_rffc507x_set_lo_frequency_hz(closed.get(), 1000000000, &actual), 0); });
  EXPECT_EQ(printed, "");
  EXPECT_EQ(actual, 1000000000u);
  // Register 12 holds the computed value in the shadow only; the sent copy stays 0 because nothing
  // went out.
  EXPECT_EQ(closed->rffc507x_regs[12], 0x0CA8);
  EXPECT_EQ(closed->rffc507x_regs_sent[12], 0);
}

// The record is checked before the output pointer: a closed record gives -2 even with a null
// pointer.
TEST(Record, RffcReadWithNullPointerOnClosedRecordStillChecksTheRecord) {
  RecordPtr closed = closed_record();
  EXPECT_EQ(norva_rffc507x_read_reg(closed.get(), 3, nullptr), -2);
  EXPECT_EQ(norva_rffc507x_read_reg(nullptr, 3, nullptr), -1);
}

TEST(ApiInfo, VersionAndDriverTexts) {
  char lib[64];
  char drv[64];
  // The buffer is filled with 'x' first, so the length check proves that the call wrote the
  // terminator.
  std::memset(lib, 'x', sizeof lib);
  EXPECT_EQ(norva_rx_get_api_info(lib, drv), 0);
  EXPECT_EQ(std::strncmp(lib, "2.4.1 ", 6), 0);
  EXPECT_EQ(std::strlen(lib), 26u);  // 27 bytes with the terminator
  // The three characters after the version match the first three of the build's __DATE__, its
  // month.
  EXPECT_EQ(std::string(lib + 6, 3), std::string(__DATE__, 3));
  EXPECT_STREQ(drv, "libusb");
  // Null buffers are accepted and the call still returns 0.
  EXPECT_EQ(norva_rx_get_api_info(nullptr, nullptr), 0);
}
