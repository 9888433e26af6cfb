// Writing and reading the receiver's firmware store against the emulated receiver.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "classic_usb.h"

using namespace norva_test;

namespace {

// A file in a private temporary directory, removed with it.
class TempDir {
 public:
  TempDir() {
    // The pattern is a writable array because mkdtemp rewrites the XXXXXX in place.
    char pattern[] = "/tmp/norva_fw_XXXXXX";
    path_ = mkdtemp(pattern);
  }
  // Only files registered through file() are removed, and rmdir succeeds only once the directory
  // is empty.
  ~TempDir() {
    for (const auto& f : files_) std::remove(f.c_str());
    rmdir(path_.c_str());
  }
  // Registers the path for removal without creating the file, so read tests can check whether the
  // library created it.
  std::string file(const std::string& name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string p = file(name);
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

std::vector<uint8_t> image_of(size_t size) {
  std::vector<uint8_t> bytes(size);
  // Every byte has its top bit set, so image bytes never equal the zero padding or the 0xEE
  // prefill.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(0x80 | (i % 97));
  return bytes;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Each row expects ceil(size/1024) blocks. 262112 = 255·1024 + 992 needs 256 blocks, which fill
// the whole 262144-byte store. The store is refilled with 0xEE before each row so that bytes
// beyond the written blocks can be checked.
TEST_F(ClassicUsbTest, WriteSendsWholeBlocksPaddedWithZeros) {
  const struct {
    size_t size;
    size_t blocks;
  } cases[] = {{1, 1}, {1024, 1}, {1025, 2}, {3000, 3}, {65536, 64}, {262112, 256}};
  open_receiver();
  TempDir dir;
  for (const auto& c : cases) {
    rx->classic().set_firmware(std::vector<uint8_t>(262144, 0xEE));
    rx->clear_log();
    const auto image = image_of(c.size);
    const std::string path = dir.write("image" + std::to_string(c.size), image);
    ASSERT_EQ(norva_rx_write_firmware(dev, path.c_str(), 0), 0) << c.size;
    const auto log = sent();
    ASSERT_EQ(log.size(), c.blocks) << c.size;
    for (size_t b = 0; b < c.blocks; ++b) {
      EXPECT_EQ(log[b].type, 0x40);
      EXPECT_EQ(log[b].request, NORVA_REQ_FW_WRITE);
      EXPECT_EQ(log[b].value, 0);
      EXPECT_EQ(log[b].index, b);
      EXPECT_EQ(log[b].length, 1024);
    }
    const auto s = board();
    std::vector<uint8_t> expected = image;
    // The last partial block is expected to be padded with zeros up to 1024 bytes.
    expected.resize(c.blocks * 1024, 0x00);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), s.firmware.begin())) << c.size;
    // The byte just after the last written block must still be 0xEE. With 256 blocks that index
    // wraps to 0, which holds image byte 0 = 0x80.
    EXPECT_EQ(s.firmware[c.blocks * 1024 % 262144], c.blocks == 256 ? 0x80 : 0xEE) << c.size;
  }
}

TEST_F(ClassicUsbTest, WriteRefusesBadFilesWithoutTransfer) {
  open_and_clear();
  TempDir dir;
  // 262112 bytes is accepted above, but one byte more is refused with -8, as are an empty file, a
  // missing path, a directory and a null path. No request goes out in any of these cases.
  EXPECT_EQ(norva_rx_write_firmware(dev, dir.write("big", image_of(262113)).c_str(), 0), -8);
  EXPECT_EQ(norva_rx_write_firmware(dev, dir.write("empty", {}).c_str(), 0), -8);
  EXPECT_EQ(norva_rx_write_firmware(dev, (dir.path() + "/missing").c_str(), 0), -8);
  EXPECT_EQ(norva_rx_write_firmware(dev, dir.path().c_str(), 0), -8);  // a directory
  EXPECT_EQ(norva_rx_write_firmware(dev, nullptr, 0), -8);
  EXPECT_TRUE(sent().empty());
}

TEST_F(ClassicUsbTest, WriteProgressAndFailedBlocks) {
  open_and_clear();
  TempDir dir;
  const std::string path = dir.write("image", image_of(3000));
  // A nonzero third argument prints the progress text; with 0, nothing is printed.
  std::string printed =
      capture_stdout([&] { EXPECT_EQ(norva_rx_write_firmware(dev, path.c_str(), 1), 0); });
  EXPECT_EQ(printed, "writing a firmware...done.\n");

  rx->clear_log();
  rx->inject_fault(fault_on(NORVA_REQ_FW_WRITE, usbemu::FaultKind::kStall, 0, 1));
  // One stalled block makes the call return -4, yet all three blocks of the 3000-byte image are
  // still sent.
  printed = capture_stdout([&] { EXPECT_EQ(norva_rx_write_firmware(dev, path.c_str(), 0), -4); });
  EXPECT_EQ(printed, "");
  EXPECT_EQ(sent().size(), 3u);  // every block still attempted
}

TEST_F(ClassicUsbTest, ReadDumpsExactly130Blocks) {
  open_and_clear();
  TempDir dir;
  const std::string path = dir.file("dump");
  // The dump is always 130 blocks of 1024 bytes, 133120 in all, with one dot printed per block.
  // The emulated store repeats i % 251.
  std::string printed =
      capture_stdout([&] { EXPECT_EQ(norva_rx_read_firmware(dev, path.c_str(), 1), 0); });
  EXPECT_EQ(printed, "reading a firmware" + std::string(130, '.') + "done.\n");
  const auto dump = read_file(path);
  ASSERT_EQ(dump.size(), 133120u);
  for (size_t i = 0; i < dump.size(); ++i) {
    if (dump[i] != static_cast<uint8_t>(i % 251)) {
      ADD_FAILURE() << "byte " << i;
      break;
    }
  }
  const auto log = sent();
  ASSERT_EQ(log.size(), 130u);
  for (uint16_t b = 0; b < 130; ++b) EXPECT_EQ(log[b], in_req(NORVA_REQ_FW_READ, 0, b, 1024));
}

TEST_F(ClassicUsbTest, ReadWithFailedBlocksStillWritesTheWholeDump) {
  open_and_clear();
  TempDir dir;
  const std::string path = dir.file("dump");
  rx->inject_fault(fault_on(NORVA_REQ_FW_READ, usbemu::FaultKind::kStall, 0, 0));
  rx->inject_fault(fault_on(NORVA_REQ_FW_READ, usbemu::FaultKind::kShort, 10, 5));
  // One failed block is enough for -4, but the file still receives all 130 blocks.
  EXPECT_EQ(norva_rx_read_firmware(dev, path.c_str(), 0), -4);
  const auto dump = read_file(path);
  ASSERT_EQ(dump.size(), 133120u);
  // Block 0 fails before anything is read, so it comes out as zeros from a buffer that started
  // cleared.
  for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(dump[i], 0) << i;  // nothing read yet: zeros
  // A short block leaves the rest of the buffer from the block before.
  for (size_t i = 0; i < 10; ++i)
    EXPECT_EQ(dump[5 * 1024 + i], static_cast<uint8_t>((5 * 1024 + i) % 251));
  // Block 5 returns only 10 bytes, so the rest of it repeats block 4's bytes still left in the
  // shared buffer.
  for (size_t i = 10; i < 1024; ++i)
    EXPECT_EQ(dump[5 * 1024 + i], static_cast<uint8_t>((4 * 1024 + i) % 251));
  EXPECT_EQ(sent().size(), 130u);
}

TEST_F(ClassicUsbTest, ReadIntoAPathThatCannotBeCreated) {
  open_and_clear();
  // The output file is opened before any transfer, so an impossible path fails with -8 and nothing
  // is sent.
  EXPECT_EQ(norva_rx_read_firmware(dev, "/nonexistent-dir/dump", 0), -8);
  EXPECT_TRUE(sent().empty());
}

// Firmware access is refused both in synchronous mode and while stream_state shows a read running
// elsewhere. The check comes before the dump file is opened, which is why the file never appears.
TEST_F(ClassicUsbTest, FirmwareRefusedWhileStreaming) {
  open_and_clear();
  TempDir dir;
  const std::string image = dir.write("image", image_of(100));
  const std::string dump = dir.file("dump");
  ASSERT_EQ(norva_rx_start_sync(dev, 1024), 0);
  rx->clear_log();
  EXPECT_EQ(norva_rx_write_firmware(dev, image.c_str(), 1), -8);
  EXPECT_EQ(norva_rx_read_firmware(dev, dump.c_str(), 1), -8);
  ASSERT_EQ(norva_rx_stop_sync(dev), 0);
  // The stream state of a read running in another thread.
  dev->stream_state.store(norva::STREAM_RUNNING);
  EXPECT_EQ(norva_rx_write_firmware(dev, image.c_str(), 0), -8);
  EXPECT_EQ(norva_rx_read_firmware(dev, dump.c_str(), 0), -8);
  dev->stream_state.store(norva::STREAM_IDLE);
  const auto log = sent();
  for (const auto& r : log) {
    EXPECT_NE(r.request, NORVA_REQ_FW_WRITE);
    EXPECT_NE(r.request, NORVA_REQ_FW_READ);
  }
  EXPECT_EQ(access(dump.c_str(), F_OK), -1);  // not even created
}
