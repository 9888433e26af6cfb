// Scan lists and the scan flag, user storage and the firmware store against the emulated
// kestrel receiver.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>

#include "kestrel_usb.h"

using namespace norva_test;

namespace {

std::vector<uint64_t> scan_list(uint32_t count) {
  // For a count of 0 the list still gets one entry, so data() is never null. For example, count 3
  // gives 100, 101 and 102 MHz.
  std::vector<uint64_t> list(count == 0 ? 1 : count);
  for (uint32_t i = 0; i < list.size(); ++i) list[i] = 100000000u + 1000000u * i;
  return list;
}

class KestrelScanCountTest : public KestrelUsbTest,
                             public ::testing::WithParamInterface<std::pair<uint32_t, int>> {};

// Accepted counts run from 2 to 256. Counts of 1 and 257 return UNSUPPORTED before any request is
// sent, and the scan flag stays clear.
TEST_P(KestrelScanCountTest, ListSizesFrom2To256) {
  open_and_clear();
  const auto [count, result] = GetParam();
  const auto list = scan_list(count);
  EXPECT_EQ(norva_sdr_start_scan(dev, list.data(), count), result);
  if (result != 0) {
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(norva_sdr_is_scanning(dev), 0);
    return;
  }
  EXPECT_EQ(norva_sdr_is_scanning(dev), 1);
  const auto log = sent();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].value, NORVA_SDR_CMD_SCAN_START);
  // The whole list goes out as one SCAN_START command of 8 bytes per frequency; for example, 256
  // entries make 2048 bytes.
  EXPECT_EQ(log[0].length, count * 8);
  EXPECT_EQ(board().scan_list, list);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KestrelScanCountTest,
    ::testing::Values(std::pair<uint32_t, int>{1, NORVA_SDR_ERR_UNSUPPORTED},
                      std::pair<uint32_t, int>{2, 0}, std::pair<uint32_t, int>{256, 0},
                      std::pair<uint32_t, int>{257, NORVA_SDR_ERR_UNSUPPORTED}),
    [](const auto& p) { return "count" + std::to_string(p.param.first); });

TEST_F(KestrelUsbTest, ScanStartStopAndTheirFailures) {
  open_and_clear();
  // A null list with a nonzero count is rejected just like a bad count.
  EXPECT_EQ(norva_sdr_start_scan(dev, nullptr, 4), NORVA_SDR_ERR_UNSUPPORTED);
  // The scan index reads 0 after open and -1 after a stop.
  EXPECT_EQ(norva_sdr_get_scan_index(dev), 0);  // after open

  const auto list = scan_list(4);
  rx->inject_fault(fault_on(NORVA_SDR_REQ_CMD, usbemu::FaultKind::kStall));
  // A stall passes the libusb error through, and the scan flag stays clear.
  EXPECT_EQ(norva_sdr_start_scan(dev, list.data(), 4), LIBUSB_ERROR_PIPE);
  EXPECT_EQ(norva_sdr_is_scanning(dev), 0);
  rx->inject_fault(fault_on(NORVA_SDR_REQ_CMD, usbemu::FaultKind::kShort, 16));
  // A short transfer of 16 of the 32 bytes returns 16 rather than an error code. The flag still
  // stays clear, so only a full send sets it.
  EXPECT_EQ(norva_sdr_start_scan(dev, list.data(), 4), 16);  // the smaller byte count
  EXPECT_EQ(norva_sdr_is_scanning(dev), 0);

  EXPECT_EQ(norva_sdr_start_scan(dev, list.data(), 4), 0);
  EXPECT_EQ(norva_sdr_is_scanning(dev), 1);
  rx->inject_fault(fault_on(NORVA_SDR_REQ_CMD, usbemu::FaultKind::kStall));
  // A failed stop leaves the scan flag set; only a successful stop clears it.
  EXPECT_EQ(norva_sdr_stop_scan(dev), LIBUSB_ERROR_PIPE);
  EXPECT_EQ(norva_sdr_is_scanning(dev), 1);
  EXPECT_EQ(norva_sdr_stop_scan(dev), 0);
  EXPECT_EQ(norva_sdr_is_scanning(dev), 0);
  EXPECT_EQ(norva_sdr_get_scan_index(dev), -1);
  EXPECT_FALSE(board().scanning);
}

// Close leaves an active scan alone: the last request is CLOSE and the board counts no scan stop.
TEST_F(KestrelUsbTest, CloseSendsNoScanStop) {
  open_and_clear();
  const auto list = scan_list(2);
  ASSERT_EQ(norva_sdr_start_scan(dev, list.data(), 2), 0);
  EXPECT_EQ(norva_sdr_close(dev), 0);
  dev = nullptr;
  EXPECT_EQ(sent().back(), cmd(NORVA_SDR_CMD_CLOSE));
  EXPECT_EQ(board().scan_stops, 0u);
}

struct UserCase {
  const char* name;
  bool write;
  int length;
  std::optional<size_t> moved;  // a short transfer of this many bytes
  // result is the expected return code; sent says whether exactly one request should reach the
  // board.
  int result;
  bool sent;
};

class KestrelUserStorageTest : public KestrelUsbTest,
                               public ::testing::WithParamInterface<UserCase> {};

// User storage accepts lengths 0 to 256. Lengths of 257 and -1 give BAD_PARAM with no request
// sent. Unlike start_scan, a short transfer gives NORVA_SDR_ERR_LIBUSB rather than the byte count.
TEST_P(KestrelUserStorageTest, LengthAndTransferRules) {
  const UserCase c = GetParam();
  open_and_clear();
  if (c.moved) {
    rx->inject_fault(fault_on(c.write ? NORVA_SDR_REQ_USER_WRITE : NORVA_SDR_REQ_USER_READ,
                              usbemu::FaultKind::kShort, *c.moved));
  }
  // 300 bytes covers every length in the table, including the rejected 257.
  std::vector<uint8_t> data(300);
  std::iota(data.begin(), data.end(), 0);
  const int rc = c.write ? norva_sdr_write_user(dev, data.data(), c.length)
                         : norva_sdr_read_user(dev, data.data(), c.length);
  EXPECT_EQ(rc, c.result);
  const auto log = sent();
  ASSERT_EQ(log.size(), c.sent ? 1u : 0u);
  if (c.sent) {
    EXPECT_EQ(log[0].request, c.write ? NORVA_SDR_REQ_USER_WRITE : NORVA_SDR_REQ_USER_READ);
    EXPECT_EQ(log[0].value, 0);
    EXPECT_EQ(log[0].index, 0);
    // Each request carries value 0 and index 0, with a length equal to the length asked for.
    EXPECT_EQ(log[0].length, c.length);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, KestrelUserStorageTest,
    ::testing::Values(UserCase{"read257", false, 257, {}, NORVA_SDR_ERR_BAD_PARAM, false},
                      UserCase{"readMinus1", false, -1, {}, NORVA_SDR_ERR_BAD_PARAM, false},
                      UserCase{"read256", false, 256, {}, 0, true},
                      UserCase{"read0", false, 0, {}, 0, true},
                      UserCase{"readShort", false, 100, 40, NORVA_SDR_ERR_LIBUSB, true},
                      UserCase{"write200", true, 200, {}, 0, true},
                      UserCase{"writeShort", true, 200, 100, NORVA_SDR_ERR_LIBUSB, true},
                      UserCase{"write257", true, 257, {}, NORVA_SDR_ERR_BAD_PARAM, false}),
    [](const ::testing::TestParamInfo<UserCase>& p) { return std::string(p.param.name); });

TEST_F(KestrelUsbTest, UserStorageRoundTripAndFailure) {
  open_and_clear();
  uint8_t text[5] = {'h', 'e', 'l', 'l', 'o'};
  ASSERT_EQ(norva_sdr_write_user(dev, text, 5), 0);
  uint8_t back[8] = {};
  ASSERT_EQ(norva_sdr_read_user(dev, back, 8), 0);
  // Reading 8 bytes after writing 5 gives the five written bytes, then zeros from the emulated
  // storage.
  EXPECT_EQ(std::memcmp(back, "hello\0\0\0", 8), 0);
  rx->inject_fault(fault_on(NORVA_SDR_REQ_USER_READ, usbemu::FaultKind::kStall));
  EXPECT_EQ(norva_sdr_read_user(dev, back, 8), NORVA_SDR_ERR_LIBUSB);
}

std::string temp_path(const char* name) {
  // The random seed is part of the file name, so runs with different seeds use different files.
  return ::testing::TempDir() + "kestrel_" + name + "_" +
         std::to_string(::testing::UnitTest::GetInstance()->random_seed());
}

std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(KestrelUsbTest, FirmwareDumpIs192BlocksAndWriteSendsTheImage) {
  open_and_clear();
  const std::string dump = temp_path("dump");
  std::string printed =
      capture_stdout([&] { EXPECT_EQ(norva_sdr_read_firmware(dev, dump.c_str(), 1), 0); });
  // With progress on, one dot is printed per block. 192 blocks make up 196608 bytes, so each block
  // is 1024 bytes.
  EXPECT_EQ(printed, "reading a firmware" + std::string(192, '.') + "done.\n");
  const auto bytes = file_bytes(dump);
  ASSERT_EQ(bytes.size(), 196608u);
  EXPECT_EQ(bytes, board().firmware);

  // An image of 1500 bytes: two blocks, the second filled up with zeros.
  const std::string image = temp_path("image");
  // With 1024-byte blocks, 1500 bytes fill block 0 and put 476 bytes in block 1. data[475] is
  // therefore the last image byte and data[476] the first zero of padding.
  std::vector<uint8_t> content(1500, 0x5A);
  {
    std::ofstream out(image, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
  }
  rx->clear_log();
  EXPECT_EQ(norva_sdr_write_firmware(dev, image.c_str(), 0), 0);
  const auto log = sent();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].request, NORVA_SDR_REQ_FW_WRITE);
  // The block number travels in the request index.
  EXPECT_EQ(log[1].index, 1);
  EXPECT_EQ(log[1].data[475], 0x5A);
  EXPECT_EQ(log[1].data[476], 0x00);

  rx->inject_fault(fault_on(NORVA_SDR_REQ_FW_READ, usbemu::FaultKind::kShort, 100));
  // A short read of a block makes the dump fail with NORVA_SDR_ERR_TRANSFER, and the dump file
  // still holds 196608 bytes afterwards.
  EXPECT_EQ(norva_sdr_read_firmware(dev, dump.c_str(), 0), NORVA_SDR_ERR_TRANSFER);
  EXPECT_EQ(file_bytes(dump).size(), 196608u);
  // A dump path that cannot be opened gives NORVA_SDR_ERR_UNSUPPORTED.
  EXPECT_EQ(norva_sdr_read_firmware(dev, "/nonexistent/dir/dump", 0), NORVA_SDR_ERR_UNSUPPORTED);
  std::remove(dump.c_str());
  std::remove(image.c_str());
}

}  // namespace
