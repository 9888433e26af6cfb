// norva-info against a receiver whose board strings carry quotes, backslashes, control
// characters and bytes that are not UTF-8: the JSON document stays valid and the text listing
// keeps one line per field. The receiver is emulated in this process (its strings set here);
// norva-info reaches it as under norva-emu.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "json_check.h"
#include "tool_process.h"
#include "usbemu/usbemu.h"

namespace {

const std::string kInfo = NORVA_INFO_PATH;

class HostileBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    usbemu::DeviceDesc desc = usbemu::classic_receiver("NV\"1\\\x07");
    desc.manufacturer = "Q\"B\\S\x1b[2J\x7f";
    desc.product_name = "P\tX\x01";
    usbemu::ClassicBoard& board = bed_.add_device(desc).classic();
    board.set_info(0,
                   std::string("2.1\n\r\x9b\xc2\x9b"));  // newline, C1 as a lone byte and as UTF-8
    board.set_info(1, std::string("\xc3\xa9\xff\xe2\x82"));  // é, then ill-formed bytes
    board.set_info(2, std::string("b\"\\"));
  }

  tooltest::RunResult info(const std::vector<std::string>& args) {
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    if (const char* a = std::getenv("ASAN_OPTIONS")) asan += std::string(":") + a;
    std::vector<std::string> argv = {"/usr/bin/env", "LD_PRELOAD=libumockdev-preload.so.0", asan,
                                     kInfo};
    argv.insert(argv.end(), args.begin(), args.end());
    return tooltest::run(argv);
  }

  usbemu::Testbed bed_;
};

TEST_F(HostileBoard, JsonStaysValidWithEveryStringEscaped) {
  const auto r = info({"--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fuzzcheck::JsonCheck::is_one_value(r.out)) << r.out;
  // USB string descriptors reach the host as ASCII; the identification texts as sent.
  EXPECT_NE(r.out.find("\"serial\":\"NV\\\"1\\\\\\u0007\",\"manufacturer\":\"Q\\\"B\\\\S\\u001b[2J"
                       "\\u007f\",\"product\":\"P\\tX\\u0001\",\"hw_revision\":\"2.1\\n\\r"
                       "\xef\xbf\xbd\xc2\x9b\",\"fw_version\":\"\xc3\xa9\xef\xbf\xbd\xef\xbf\xbd "
                       "b\\\"\\\\\""),
            std::string::npos)
      << r.out;
}

TEST_F(HostileBoard, TextShowsControlCharactersAndStaysOneLinePerField) {
  const auto r = info({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("  sample rates")),
            "classic:0  serial NV\"1\\\\\\x07\n"
            "  manufacturer  Q\"B\\\\S\\x1b[2J\\x7f\n"
            "  product       P\\x09X\\x01\n"
            "  hw revision   2.1\\x0a\\x0d\\x9b\\xc2\\x9b\n"
            "  firmware      \xc3\xa9\\xff\\xe2\\x82 b\"\\\\\n");
}

}  // namespace
