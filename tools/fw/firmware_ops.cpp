#include "firmware_ops.h"

#include "cli.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace norva::fw {

using norva::tools::input_name;
using norva::tools::is_standard_stream;
using norva::tools::output_name;
using norva::tools::report_failure;

namespace {

constexpr size_t kBlock = 1024;
constexpr size_t kKestrelStoreBytes = 192 * kBlock;
constexpr int kUnsupported = -8;  // the same code in both libraries
constexpr int kTransfer = -4;

// Runs a firmware call of the receiver layer, which reports each block: drives the progress
// bar on stderr.
int with_progress(const char* what, size_t blocks, bool progress,
                  const std::function<int(const norva::receivers::FirmwareProgress&)>& call) {
  if (!progress) return call({});
  auto draw = [&](size_t done) {
    constexpr size_t kWidth = 40;
    done = std::min(done, blocks);
    const size_t filled = blocks == 0 ? kWidth : std::min(kWidth, done * kWidth / blocks);
    std::fprintf(stderr, "\rnorva-fw: %s [%s%s] %zu/%zu blocks", what,
                 std::string(filled, '#').c_str(), std::string(kWidth - filled, '.').c_str(), done,
                 blocks);
  };
  draw(0);
  const int rc = call([&](size_t done, size_t) { draw(done); });
  std::fputc('\n', stderr);
  return rc;
}

int streaming_failure(const norva::receivers::Receiver& rx) {
  return report_failure("the receiver is streaming (error " + rx.error_text(kUnsupported) +
                        "): the firmware cannot be read or written meanwhile; stop the program "
                        "that streams from it and try again");
}

// Reads at most `limit` bytes of the file at `path` ("-": standard input; a directory or an
// endless device gives a failure or a size above any store, not an abort or a hang); `size` is
// the file's whole size where it has one, else what was read. On failure errno tells why.
bool read_file(const std::string& path, size_t limit, std::vector<uint8_t>& bytes, size_t& size) {
  const int fd = is_standard_stream(path) ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                          : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    close(fd);
    errno = err;
    return false;
  }
  bytes.clear();
  uint8_t chunk[65536];
  while (bytes.size() < limit) {
    const ssize_t got = read(fd, chunk, std::min(sizeof chunk, limit - bytes.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int err = errno;
      close(fd);
      errno = err;
      return false;
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  close(fd);
  size =
      S_ISREG(st.st_mode) ? std::max(bytes.size(), static_cast<size_t>(st.st_size)) : bytes.size();
  return true;
}

// A file in memory that the libraries open by path (/proc/self/fd/N): they get exactly the
// bytes checked here, and their own file errors cannot be mistaken for a streaming receiver
// (both libraries answer either with the same code).
class ScratchFile {
 public:
  ScratchFile() : fd_(memfd_create("norva-fw", MFD_CLOEXEC)) {}
  ~ScratchFile() {
    if (fd_ >= 0) close(fd_);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }
  bool fill(const std::vector<uint8_t>& bytes) const {
    return write_all(fd_, bytes.data(), bytes.size());
  }
  // Everything the library left in it.
  bool contents(std::vector<uint8_t>& bytes) const {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return false;
    bytes.resize(static_cast<size_t>(st.st_size));
    return pread(fd_, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
  }

  static bool write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
      const ssize_t put = write(fd, data, size);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      data += put;
      size -= static_cast<size_t>(put);
    }
    return true;
  }

 private:
  int fd_;
};

int scratch_failure() {
  const int err = errno;
  return report_failure(std::string("cannot set aside memory for the firmware image: ") +
                        std::strerror(err));
}

}  // namespace

size_t image_capacity(const norva::receivers::Receiver& rx) {
  return rx.kind() == norva::receivers::Kind::kKestrel ? kKestrelStoreBytes
                                                       : static_cast<size_t>(kMaxImageBytes);
}

int dump_firmware(norva::receivers::Receiver& rx, const std::string& path, bool progress) {
  // Standard output is written through a descriptor of its own, closed like a file's.
  const int out = is_standard_stream(path)
                      ? fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)
                      : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    const int err = errno;
    return report_failure("cannot create " + output_name(path) + ": " + std::strerror(err) +
                          "; choose a writable path");
  }
  // The library reads into memory; the dump is written to its file here, where a full disk
  // shows as what it is.
  ScratchFile scratch;
  if (!scratch.ok()) {
    close(out);
    return scratch_failure();
  }
  const size_t blocks = rx.firmware_dump_bytes() / kBlock;
  const int rc = with_progress("reading", blocks, progress,
                               [&](const auto& p) { return rx.read_firmware(scratch.path(), p); });
  if (rc == kUnsupported) {
    close(out);
    return streaming_failure(rx);
  }
  std::vector<uint8_t> dump;
  const bool stored =
      scratch.contents(dump) && ScratchFile::write_all(out, dump.data(), dump.size());
  const int write_err = errno;
  if (close(out) != 0 || !stored) {
    const int err = stored ? errno : write_err;
    return report_failure("cannot write the firmware to " + output_name(path) + ": " +
                          std::strerror(err) +
                          "; make room on the disk or choose another path, then dump again");
  }
  if (rc != 0) {
    return report_failure("reading the firmware failed (error " + rx.error_text(rc) + "): " +
                          output_name(path) + " is incomplete; replug the receiver and try again");
  }
  return norva::tools::kExitOk;
}

int load_image(const std::string& path, Image& image) {
  image.path = path;
  if (!read_file(path, static_cast<size_t>(kMaxImageBytes) + 1, image.bytes, image.size)) {
    const int err = errno;
    return report_failure("cannot read " + input_name(path) + ": " + std::strerror(err) +
                          "; give the path of a firmware image");
  }
  return norva::tools::kExitOk;
}

int write_firmware(norva::receivers::Receiver& rx, const Image& image, bool progress) {
  const std::string path = input_name(image.path);
  const size_t size = image.size;
  // Checked against the receiver's own store before the first block goes out: the library
  // would write the blocks that fit and then fail, leaving the store holding the start of an
  // image it cannot hold.
  const size_t capacity = image_capacity(rx);
  if (size == 0 || size > capacity) {
    const std::string held = path + " holds " + std::to_string(size) + " bytes; ";
    if (capacity == static_cast<size_t>(kMaxImageBytes)) {
      return report_failure(held + "a firmware image has 1 to " + std::to_string(kMaxImageBytes) +
                            " bytes");
    }
    return report_failure(held + "the " + norva::receivers::kind_name(rx.kind()) +
                          " receiver's firmware store holds 1 to " + std::to_string(capacity) +
                          " bytes (" + std::to_string(capacity / kBlock) +
                          " blocks); nothing was written");
  }
  ScratchFile scratch;
  if (!scratch.ok() || !scratch.fill(image.bytes)) return scratch_failure();
  const size_t blocks = (image.bytes.size() + kBlock - 1) / kBlock;
  const int rc = with_progress("writing", blocks, progress,
                               [&](const auto& p) { return rx.write_firmware(scratch.path(), p); });
  if (rc == kUnsupported) return streaming_failure(rx);
  if (rc != 0) {
    return report_failure("writing the firmware failed (error " + rx.error_text(rc) +
                          "): a block was not taken; write the image again before "
                          "unplugging the receiver");
  }
  return norva::tools::kExitOk;
}

int verify_firmware(norva::receivers::Receiver& rx, const Image& written, bool progress) {
  const std::vector<uint8_t>& image = written.bytes;
  char dump_path[] = "/tmp/norva-fw-verify-XXXXXX";
  const int fd = mkstemp(dump_path);
  if (fd < 0) {
    const int err = errno;
    return report_failure(std::string("cannot create a file to read the firmware back into: ") +
                          std::strerror(err) + "; check that /tmp is writable");
  }
  close(fd);
  const int rc = with_progress("verifying", rx.firmware_dump_bytes() / kBlock, progress,
                               [&](const auto& p) { return rx.read_firmware(dump_path, p); });
  std::vector<uint8_t> back;
  size_t back_size = 0;
  const bool read_back = read_file(dump_path, rx.firmware_dump_bytes(), back, back_size);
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
  return norva::tools::kExitOk;
}

}  // namespace norva::fw
