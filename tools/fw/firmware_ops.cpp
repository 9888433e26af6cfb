#include "firmware_ops.h"

#include "cli.h"
#include "library_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace norvafw {

using norvatools::report_failure;

namespace {

constexpr size_t kBlock = 1024;
constexpr int kUnsupported = -8;  // the same code in both libraries
constexpr int kTransfer = -4;

// Runs a library firmware call with its verbose output captured: the library prints one dot
// per block, which drives the progress bar on stderr.
int with_progress(const char* what, size_t blocks, bool progress,
                  const std::function<int()>& call) {
  size_t done = 0;
  auto draw = [&] {
    constexpr size_t kWidth = 40;
    const size_t filled = blocks == 0 ? kWidth : std::min(kWidth, done * kWidth / blocks);
    std::fprintf(stderr, "\rnorva-fw: %s [%s%s] %zu/%zu blocks", what,
                 std::string(filled, '#').c_str(), std::string(kWidth - filled, '.').c_str(), done,
                 blocks);
  };
  int rc = 0;
  if (progress) draw();
  norvatools::capture_library_output(
      [&] { rc = call(); },
      [&](std::string_view text) {
        done += static_cast<size_t>(std::count(text.begin(), text.end(), '.'));
        // "done." ends the output with one dot more.
        done = std::min(done, blocks);
        if (progress) draw();
      });
  if (progress) std::fputc('\n', stderr);
  return rc;
}

int streaming_failure(const norvatools::Receiver& rx) {
  return report_failure("the receiver is streaming (error " + rx.error_text(kUnsupported) +
                        "): the firmware cannot be read or written meanwhile; stop the program "
                        "that streams from it and try again");
}

bool read_file(const std::string& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int dump_firmware(norvatools::Receiver& rx, const std::string& path, bool progress) {
  // The library answers every file problem with the same code as a streaming receiver:
  // try the file first so that its code means streaming.
  FILE* probe = std::fopen(path.c_str(), "wb");
  if (probe == nullptr) {
    const int err = errno;
    return report_failure("cannot create " + path + ": " + std::strerror(err) +
                          "; choose a writable path");
  }
  std::fclose(probe);
  const size_t blocks = rx.firmware_dump_bytes() / kBlock;
  const int rc =
      with_progress("reading", blocks, progress, [&] { return rx.read_firmware(path, true); });
  if (rc == kUnsupported) return streaming_failure(rx);
  if (rc != 0) {
    return report_failure("reading the firmware failed (error " + rx.error_text(rc) + "): " + path +
                          " is incomplete; replug the receiver and try again");
  }
  return norvatools::kExitOk;
}

int write_firmware(norvatools::Receiver& rx, const std::string& path, bool progress) {
  std::vector<uint8_t> image;
  if (!read_file(path, image)) {
    const int err = errno;
    return report_failure("cannot read " + path + ": " + std::strerror(err) +
                          "; give the path of a firmware image");
  }
  if (image.empty() || image.size() > static_cast<size_t>(kMaxImageBytes)) {
    return report_failure(path + " holds " + std::to_string(image.size()) +
                          " bytes; a firmware image has 1 to " + std::to_string(kMaxImageBytes) +
                          " bytes");
  }
  const size_t blocks = (image.size() + kBlock - 1) / kBlock;
  const int rc =
      with_progress("writing", blocks, progress, [&] { return rx.write_firmware(path, true); });
  if (rc == kUnsupported) return streaming_failure(rx);
  if (rc != 0) {
    return report_failure("writing the firmware failed (error " + rx.error_text(rc) +
                          "): a block was not taken; write the image again before "
                          "unplugging the receiver");
  }
  return norvatools::kExitOk;
}

int verify_firmware(norvatools::Receiver& rx, const std::string& path, bool progress) {
  std::vector<uint8_t> image;
  if (!read_file(path, image)) {
    return report_failure("cannot read " + path + " to verify it");
  }
  char dump_path[] = "/tmp/norva-fw-verify-XXXXXX";
  const int fd = mkstemp(dump_path);
  if (fd < 0) {
    const int err = errno;
    return report_failure(std::string("cannot create a file to read the firmware back into: ") +
                          std::strerror(err) + "; check that /tmp is writable");
  }
  close(fd);
  const int rc = with_progress("verifying", rx.firmware_dump_bytes() / kBlock, progress,
                               [&] { return rx.read_firmware(dump_path, true); });
  std::vector<uint8_t> back;
  const bool read_back = read_file(dump_path, back);
  std::remove(dump_path);
  if (rc == kUnsupported) return streaming_failure(rx);
  if (rc != 0 || !read_back) {
    return report_failure("reading the firmware back failed (error " + rx.error_text(rc) +
                          "); replug the receiver and verify again");
  }
  const size_t compared = std::min(image.size(), back.size());
  const auto diff =
      std::mismatch(image.begin(), image.begin() + static_cast<long>(compared), back.begin());
  if (diff.first != image.begin() + static_cast<long>(compared)) {
    const size_t offset = static_cast<size_t>(diff.first - image.begin());
    char text[256];
    std::snprintf(text, sizeof text,
                  "verification failed: first difference at offset %zu (0x%zx): the image has "
                  "0x%02x, the receiver 0x%02x; write the image again",
                  offset, offset, *diff.first, *diff.second);
    return report_failure(text);
  }
  if (compared < image.size()) {
    std::fprintf(stderr,
                 "norva-fw: verified the first %zu bytes of %zu (the receiver reads back at "
                 "most %zu)\n",
                 compared, image.size(), back.size());
  } else {
    std::fprintf(stderr, "norva-fw: verified %zu bytes\n", compared);
  }
  return norvatools::kExitOk;
}

}  // namespace norvafw
