// dialwatch's framed input in-process: frame reading, commands and audio driving the decoder
// to the end of the input. Every record written is one line holding one valid JSON object.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "decoder/decoder.h"
#include "decoder/frame_input.h"
#include "decoder/records.h"
#include "json_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int input = ::memfd_create("dialwatch-input", 0);
  FUZZ_CHECK(input >= 0);
  FUZZ_CHECK(::ftruncate(input, 0) == 0);
  FUZZ_CHECK(::pwrite(input, data, size, 0) == static_cast<ssize_t>(size));
  FUZZ_CHECK(::lseek(input, 0, SEEK_SET) == 0);

  dialwatch::StringSink sink;
  dialwatch::Decoder decoder(sink);
  dialwatch::run_frames(input, decoder);

  std::string_view out = sink.text();
  while (!out.empty()) {
    const std::size_t lf = out.find('\n');
    FUZZ_CHECK(lf != std::string_view::npos);  // every record ends with its line feed
    const std::string_view line = out.substr(0, lf);
    FUZZ_CHECK(!line.empty() && line.front() == '{');
    FUZZ_CHECK(fuzzcheck::JsonCheck::is_one_value(line));
    out.remove_prefix(lf + 1);
  }
  return 0;
}
