// Messages of the embedded libraries: the exact bytes the shared libraries print, handed to the
// front end's norva_embedded_message with the library's name, and nothing on fd 1.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "norva.h"
#include "norva_embedded.h"
#include "norva_sdr.h"
#include "stdout_capture.h"
#include "usbemu/usbemu.h"

namespace {

struct Message {
  std::string library;
  int stream;
  std::string text;
};

// What the libraries handed over; the streaming trace comes from the reading thread.
std::mutex received_lock;
std::vector<Message> received;

std::vector<Message> take_messages() {
  std::lock_guard<std::mutex> lock(received_lock);
  return std::exchange(received, {});
}

// All texts of the messages joined, after checking that each came from `library` on stream 1.
std::string texts_from(const std::vector<Message>& messages, const std::string& library) {
  std::string joined;
  for (const Message& m : messages) {
    EXPECT_EQ(m.library, library) << m.text;
    EXPECT_EQ(m.stream, NORVA_EMBEDDED_STDOUT) << m.text;
    joined += m.text;
  }
  return joined;
}

// Runs `action` and checks that it wrote nothing to fd 1.
void without_stdout(const std::function<void()>& action) {
  EXPECT_EQ(norva_test::capture_stdout(action), "");
}

}  // namespace

extern "C" void norva_embedded_message(const char* library, int stream, const char* text,
                                       size_t length) noexcept {
  std::lock_guard<std::mutex> lock(received_lock);
  received.push_back({library, stream, std::string(text, length)});
}

namespace {

struct PrintBuffCase {
  const char* library;
  void (*print_buff)(void*, int);
  char* (*to_bin)(uint16_t, char*);
  std::vector<std::string> lines;
};

TEST(EmbeddedMessages, PrintBuffOfEachLibraryComesAsOneMessagePerLine) {
  const PrintBuffCase cases[] = {
      {"libnorva",
       norva_embedded_print_buff,
       norva_embedded_to_bin,
       {"1111111111111111  65535  1000000000000001  32769 \r\n",
        "0000000000000001      1  0000000000000000      0 \r\n"}},
      {"libnorva_sdr",
       norva_sdr_embedded_print_buff,
       norva_sdr_embedded_to_bin,
       {"1111111111111111     -1  1000000000000001 -32767 \r\n",
        "0000000000000001      1  0000000000000000      0 \r\n"}},
  };
  for (const PrintBuffCase& c : cases) {
    SCOPED_TRACE(c.library);
    uint8_t words[9] = {0xFF, 0xFF, 0x01, 0x80, 0x01, 0x00, 0x00, 0x00, 0x77};
    without_stdout([&] { c.print_buff(words, sizeof words); });
    const std::vector<Message> messages = take_messages();
    ASSERT_EQ(messages.size(), c.lines.size());
    for (size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(texts_from({messages[i]}, c.library), c.lines[i]);
    }
    char bits[17];
    EXPECT_EQ(c.to_bin(0x8001, bits), bits + 16);
    EXPECT_STREQ(bits, "1000000000000001");
  }
}

// A receiver that refuses to be opened, of each kind.
TEST(EmbeddedMessages, RefusedOpenIsReportedByItsLibrary) {
  struct Case {
    const char* library;
    usbemu::DeviceDesc desc;
    std::function<int()> open;
  };
  const Case cases[] = {
      {"libnorva", usbemu::classic_receiver("LOCKED01"),
       [] {
         norva_dev_t* dev = nullptr;
         return norva_rx_open(&dev, 0);
       }},
      {"libnorva_sdr", usbemu::kestrel_receiver("LOCKED02"),
       [] {
         norva_sdr_dev_t* dev = nullptr;
         return norva_sdr_open(&dev, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    usbemu::Testbed bed;
    usbemu::DeviceDesc desc = c.desc;
    desc.open_refused = true;
    bed.add_device(desc);
    int rc = 0;
    without_stdout([&] { rc = c.open(); });
    EXPECT_EQ(rc, -1);
    const std::vector<Message> messages = take_messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(texts_from(messages, c.library),
              "usb_open error -3\n"
              "Please fix the device permissions by installing norva-sdr.rules\n");
  }
}

// A read cancelled from its callback: the trace is printed on the reading thread, inside
// libusb's event handling.
void cancel_classic(float*, uint32_t, void* ctx) {
  norva_rx_cancel_async(static_cast<norva_dev_t*>(ctx));
}
void cancel_kestrel(float*, uint32_t, norva_sdr_dev_t* dev, void*) { norva_sdr_cancel_async(dev); }

TEST(EmbeddedMessages, CancellationTraceOfEachLibrary) {
  usbemu::Testbed bed;
  usbemu::Device& classic = bed.add_device(usbemu::classic_receiver("CLASSIC1"));
  usbemu::Device& kestrel = bed.add_device(usbemu::kestrel_receiver("KESTREL1"));
  for (usbemu::Device* rx : {&classic, &kestrel}) {
    rx->set_bulk_source(usbemu::counting_source());
    rx->set_bulk_pacing(usbemu::BulkPacing::hold());
  }

  norva_dev_t* rx = nullptr;
  norva_sdr_dev_t* sdr = nullptr;
  without_stdout([&] {
    ASSERT_EQ(norva_rx_open(&rx, 0), 0);
    ASSERT_EQ(norva_sdr_open(&sdr, 0), 0);
  });
  take_messages();

  classic.release_bulk(1);
  without_stdout([&] { EXPECT_EQ(norva_rx_read_async(rx, cancel_classic, rx, 2, 0), 0); });
  // One cancellation pass: the banner, then the flags of each of the two transfers.
  EXPECT_EQ(texts_from(take_messages(), "libnorva").rfind("NORVA_CANCELING \n ~00", 0), 0u);

  kestrel.release_bulk(1);
  without_stdout([&] { EXPECT_EQ(norva_sdr_read_async(sdr, cancel_kestrel, nullptr, 2, 0), 0); });
  EXPECT_EQ(texts_from(take_messages(), "libnorva_sdr")
                .rfind("NORVA_RUNNING...\nNORVA_CANCELING...\n ~00000000", 0),
            0u);

  without_stdout([&] {
    EXPECT_EQ(norva_rx_close(rx), 0);
    EXPECT_EQ(norva_sdr_close(sdr), 0);
  });
  take_messages();
}

}  // namespace
