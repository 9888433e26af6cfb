// libnorva and libnorva_sdr loaded into one process, as a host or the SoapySDR module does: both
// export to_bin and print_buff, and each call must reach the library it names.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "stdout_capture.h"

// This program's own to_bin, exported and first in the lookup order: it marks every bit '?',
// so a library whose print_buff called it instead of its own would print question marks.
extern "C" __attribute__((visibility("default"))) char* to_bin(uint16_t value, char* out) {
  (void)value;
  std::memset(out, '?', 16);
  out[16] = '\0';
  return out + 16;
}

namespace {

using PrintBuff = void (*)(void*, int);
using ToBin = char* (*)(uint16_t, char*);

struct Library {
  const char* file;
  const char* version;
  const char* other_version;
  // print_buff of the words 0xFFFF and 0x8001: unsigned in libnorva, signed in libnorva_sdr.
  const char* printed;
};

const Library kClassic{NORVA_LIBRARY_FILE, "LIBNORVA_2", "LIBNORVA_SDR_3",
                       "1111111111111111  65535  1000000000000001  32769 \r\n"};
const Library kKestrel{NORVA_SDR_LIBRARY_FILE, "LIBNORVA_SDR_3", "LIBNORVA_2",
                       "1111111111111111     -1  1000000000000001 -32767 \r\n"};

struct LoadOrder {
  const char* name;
  const Library* first;
  const Library* second;
};

void PrintTo(const LoadOrder& order, std::ostream* os) { *os << order.name; }

class BothLibraries : public ::testing::TestWithParam<LoadOrder> {};

// What a library at `handle` exports in its own version node behaves as its own.
void expect_own_exports(void* handle, const Library& lib) {
  SCOPED_TRACE(lib.version);
  auto print_buff = reinterpret_cast<PrintBuff>(dlvsym(handle, "print_buff", lib.version));
  auto to_bin_own = reinterpret_cast<ToBin>(dlvsym(handle, "to_bin", lib.version));
  ASSERT_NE(print_buff, nullptr) << dlerror();
  ASSERT_NE(to_bin_own, nullptr) << dlerror();
  EXPECT_EQ(dlvsym(handle, "print_buff", lib.other_version), nullptr);
  EXPECT_EQ(dlvsym(handle, "to_bin", lib.other_version), nullptr);

  // Both functions are this library's own, not the other's nor the program's.
  for (void* fn : {reinterpret_cast<void*>(print_buff), reinterpret_cast<void*>(to_bin_own)}) {
    Dl_info info{};
    ASSERT_NE(dladdr(fn, &info), 0);
    EXPECT_EQ(std::string(info.dli_fname), lib.file);
  }

  uint8_t words[4] = {0xFF, 0xFF, 0x01, 0x80};
  EXPECT_EQ(norva_test::capture_stdout([&] { print_buff(words, sizeof words); }), lib.printed);
  char bits[17];
  EXPECT_EQ(to_bin_own(0x8001, bits), bits + 16);
  EXPECT_STREQ(bits, "1000000000000001");
}

TEST_P(BothLibraries, EachCallReachesTheLibraryItNames) {
  const LoadOrder& order = GetParam();
  void* first = dlopen(order.first->file, RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(first, nullptr) << dlerror();
  void* second = dlopen(order.second->file, RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(second, nullptr) << dlerror();

  expect_own_exports(first, *order.first);
  expect_own_exports(second, *order.second);

  // A plain reference (no version) finds the program's to_bin first, as it did before: the
  // version nodes change nothing for the program itself.
  char bits[17];
  reinterpret_cast<ToBin>(dlsym(RTLD_DEFAULT, "to_bin"))(1, bits);
  EXPECT_STREQ(bits, "????????????????");
}

INSTANTIATE_TEST_SUITE_P(Orders, BothLibraries,
                         ::testing::Values(LoadOrder{"ClassicFirst", &kClassic, &kKestrel},
                                           LoadOrder{"KestrelFirst", &kKestrel, &kClassic}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
