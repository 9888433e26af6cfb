// Return-code texts and the checks every operation makes first: no USB involved.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "device_record.h"
#include "norva_sdr.h"
#include "stdout_capture.h"

namespace {

// Each code from 0 down to -10 has its own text. Codes outside that range, whether positive or
// below -10, get the same "Unknown error" text as -4.
TEST(KestrelErrorName, TextsOfTheCodes) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {0, "Ok"},
      {-1, "No device spesified, dev == NUL"},
      {-2, "Device is not open, please use norva_sdr_open() first"},
      {-3, "Memory allocation error"},
      {-4, "Unknown error"},
      {-5, "Could not read in async mode while sync mode started"},
      {-6, "Could not start sync mode while async reading"},
      {-7, "Sync mode is not started"},
      {-8, "Unsuppotred parameter or mode"},
      {-9, "libusb error"},
      {-10, "Bad parameter"},
      {1, "Unknown error"},
      {-11, "Unknown error"},
  };
  // Texts are compared verbatim, so any change to the library's wording must be matched here.
  for (const auto& c : cases) EXPECT_STREQ(norva_sdr_error_name(c.code), c.text) << c.code;
}

TEST(KestrelApiInfo, VersionTextAndDriver) {
  char lib[64] = {};
  char drv[16] = {};
  // The version text starts with the fixed prefix and continues with a 20-character build stamp,
  // for 36 characters in all.
  EXPECT_EQ(norva_sdr_get_api_info(lib, drv), 0);
  EXPECT_EQ(std::string(lib).rfind("3.3.0 (kestrel) ", 0), 0u);
  EXPECT_EQ(std::string(lib).size(), 16u + 20u);  // "Nov 12 2026 09:21:02"
  EXPECT_STREQ(drv, "libusb");
  // Both outputs are optional, so null pointers still give 0.
  EXPECT_EQ(norva_sdr_get_api_info(nullptr, nullptr), 0);
}

// Every operation on a record: -1 for null, -2 for a record without context or handle.
const std::pair<const char*, std::function<int(norva_sdr_dev_t*)>> kOperations[] = {
    {"close", [](norva_sdr_dev_t* d) { return norva_sdr_close(d); }},
    {"reset", [](norva_sdr_dev_t* d) { return norva_sdr_reset(d); }},
    {"check", [](norva_sdr_dev_t* d) { return norva_sdr_check(d); }},
    {"board_info",
     [](norva_sdr_dev_t* d) {
       // Each operation gets arguments that would be rejected on their own: null buffers, a zero
       // scan count, 999-byte user lengths. The result then shows that the record checks come
       // first; an operation that validated its arguments earlier would return a different code.
       return norva_sdr_get_board_info(d, nullptr, nullptr, nullptr, nullptr, nullptr);
     }},
    {"ctrl_in", [](norva_sdr_dev_t* d) { return norva_sdr_ctrl_in(d, 0xE8, 0, 0, nullptr, 0); }},
    {"ctrl_out", [](norva_sdr_dev_t* d) { return norva_sdr_ctrl_out(d, 0xE8, 0, 0, nullptr, 0); }},
    {"fx3_cmd", [](norva_sdr_dev_t* d) { return norva_sdr_fx3_cmd(d, 0xB0, 0, 0); }},
    {"user_gpo", [](norva_sdr_dev_t* d) { return norva_sdr_set_user_gpo(d, 1); }},
    {"frequency", [](norva_sdr_dev_t* d) { return norva_sdr_set_frequency(d, 1e8); }},
    {"samplerate", [](norva_sdr_dev_t* d) { return norva_sdr_set_samplerate(d, 1e7); }},
    {"samplerates",
     [](norva_sdr_dev_t* d) { return norva_sdr_get_samplerates(d, nullptr, nullptr); }},
    {"bandwidth", [](norva_sdr_dev_t* d) { return norva_sdr_set_bandwidth(d, 1e6); }},
    {"auto_bandwidth", [](norva_sdr_dev_t* d) { return norva_sdr_set_auto_bandwidth(d, 5.0); }},
    {"lna", [](norva_sdr_dev_t* d) { return norva_sdr_set_lna_gain(d, 1); }},
    {"vga", [](norva_sdr_dev_t* d) { return norva_sdr_set_vga_gain(d, 1); }},
    {"direct_sampling", [](norva_sdr_dev_t* d) { return norva_sdr_set_direct_sampling(d, 1); }},
    {"clk_source", [](norva_sdr_dev_t* d) { return norva_sdr_set_clk_source(d, 1); }},
    {"start_scan", [](norva_sdr_dev_t* d) { return norva_sdr_start_scan(d, nullptr, 0); }},
    {"stop_scan", [](norva_sdr_dev_t* d) { return norva_sdr_stop_scan(d); }},
    {"scan_index", [](norva_sdr_dev_t* d) { return norva_sdr_get_scan_index(d); }},
    {"is_scanning", [](norva_sdr_dev_t* d) { return norva_sdr_is_scanning(d); }},
    {"read_async",
     [](norva_sdr_dev_t* d) { return norva_sdr_read_async(d, nullptr, nullptr, 0, 0); }},
    {"cancel_async", [](norva_sdr_dev_t* d) { return norva_sdr_cancel_async(d); }},
    {"start_sync", [](norva_sdr_dev_t* d) { return norva_sdr_start_sync(d, 0); }},
    {"read_sync", [](norva_sdr_dev_t* d) { return norva_sdr_read_sync(d, nullptr, nullptr); }},
    {"stop_sync", [](norva_sdr_dev_t* d) { return norva_sdr_stop_sync(d); }},
    {"alloc_buffers", [](norva_sdr_dev_t* d) { return norva_sdr_alloc_buffers(d); }},
    {"free_buffers", [](norva_sdr_dev_t* d) { return norva_sdr_free_buffers(d); }},
    {"write_firmware", [](norva_sdr_dev_t* d) { return norva_sdr_write_firmware(d, "x", 0); }},
    {"read_firmware", [](norva_sdr_dev_t* d) { return norva_sdr_read_firmware(d, "x", 0); }},
    {"read_user", [](norva_sdr_dev_t* d) { return norva_sdr_read_user(d, nullptr, 999); }},
    {"write_user", [](norva_sdr_dev_t* d) { return norva_sdr_write_user(d, nullptr, 999); }},
};

TEST(KestrelRecordChecks, NullRecordThenRecordWithoutHandle) {
  // allocate_record gives a record with neither context nor handle.
  norva_sdr_dev_t* half_open = norva_sdr::allocate_record();
  ASSERT_NE(half_open, nullptr);
  // A context but no handle still counts as not open.
  half_open->libusb_ctx = reinterpret_cast<libusb_context*>(half_open);
  for (const auto& [name, op] : kOperations) {
    EXPECT_EQ(op(nullptr), NORVA_SDR_ERR_NO_DEV) << name;
    // A null record gives -1 and the half-open record gives -2, for every operation in the table.
    EXPECT_EQ(op(half_open), NORVA_SDR_ERR_NOT_OPEN) << name;
  }
  // The context is cleared again so that release sees a record without one.
  half_open->libusb_ctx = nullptr;
  norva_sdr::release_record(half_open);
}

TEST(KestrelRecordChecks, ConversionWithoutRecordDoesNothing) {
  unsigned char raw[32] = {};
  float out[16] = {1.0f};
  // With a null record, conversion and calibration return without writing: out[0] keeps its 1.0.
  norva_sdr_convert_all(nullptr, raw, sizeof raw, out);
  norva_sdr_convert_buff(nullptr, raw, sizeof raw, out);
  norva_sdr_calibrate(nullptr, raw, sizeof raw);
  EXPECT_EQ(out[0], 1.0f);
}

TEST(KestrelPrintBuff, WordValuesPrintedAsSignedNumbers) {
  // The bytes are read as little-endian 16-bit words: 0x0001 is 1, 0xFFFF is -1, 0x8000 is -32768
  // and 0x7FFF is 32767.
  uint8_t bytes[8] = {0x01, 0x00, 0xFF, 0xFF, 0x00, 0x80, 0xFF, 0x7F};
  const std::string printed = norva_test::capture_stdout([&] { print_buff(bytes, 8); });
  // Each word is printed as its 16 binary digits, then its signed value in a six-wide field, two
  // words to a line, each line ending in \r\n.
  EXPECT_EQ(printed,
            "0000000000000001      1  1111111111111111     -1 \r\n"
            "1000000000000000 -32768  0111111111111111  32767 \r\n");
  char bits[17];
  // The most significant bit comes first, so 0x8001 shows its top and bottom bits set.
  EXPECT_EQ(to_bin(0x8001, bits), bits + 16);
  EXPECT_STREQ(bits, "1000000000000001");
}

TEST(KestrelRateTables, ExportedValues) {
  // Both tables begin with their fastest rate and fall toward 8 MHz at the highest index tested.
  EXPECT_EQ(norva30_sample_rates[0], 50e6);
  EXPECT_EQ(norva30_sample_rates[6], 12.5e6);
  EXPECT_EQ(norva30_sample_rates[8], 8e6);
  EXPECT_EQ(norva40_sample_rates[0], 64e6);
  EXPECT_EQ(norva40_sample_rates[1], 58e6);
  EXPECT_EQ(norva40_sample_rates[10], 8e6);
}

}  // namespace
