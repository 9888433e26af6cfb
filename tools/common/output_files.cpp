#include "output_files.h"

#include "cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace norva::tools {

namespace {

// The file's identity where it exists.
std::optional<std::pair<dev_t, ino_t>> identity(const struct stat& st) {
  return std::make_pair(st.st_dev, st.st_ino);
}

std::optional<std::pair<dev_t, ino_t>> path_identity(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return identity(st);
}

// The path with symbolic links and "." / ".." resolved as far as it exists.
std::string resolved(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : p.string();
}

}  // namespace

std::optional<std::string> outputs_clash(const std::string& out_path, int stdout_fd,
                                         const std::string& picture_path,
                                         const OutputNames& names) {
  if (is_standard_stream(out_path) && is_standard_stream(picture_path)) {
    return names.option + " - and " + names.out_arg + " - both name standard output; send " +
           names.out_what + " or the picture to a file";
  }
  const std::string same = names.option + " names " + names.owner + " own file ('" + picture_path +
                           "'); give the picture a path of its own";
  if (out_path == picture_path) return same;
  // One of them on standard output: a clash when standard output goes to the other's file.
  if (is_standard_stream(out_path) || is_standard_stream(picture_path)) {
    const std::string& file = is_standard_stream(out_path) ? picture_path : out_path;
    struct stat out {};
    if (fstat(stdout_fd, &out) == 0 && S_ISREG(out.st_mode) &&
        identity(out) == path_identity(file)) {
      return same;
    }
    return std::nullopt;
  }
  if (resolved(out_path) == resolved(picture_path)) return same;
  const auto a = path_identity(out_path);
  if (a && a == path_identity(picture_path)) return same;
  return std::nullopt;
}

PictureFile::~PictureFile() {
  if (fd_ >= 0) close(fd_);
  if (created_ && !written_) unlink(path_.c_str());
}

std::string PictureFile::failure(int err) const {
  return "cannot write " + what_ + " " + output_name(path_) + ": " + std::strerror(err) +
         "; choose a writable path";
}

bool PictureFile::open(const std::string& path, std::string& error) {
  path_ = path;
  if (is_standard_stream(path)) {
    to_stdout_ = true;
    fd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) error = failure(errno);
    return fd_ >= 0;
  }
  // Created only when it does not exist yet, so that a failed recording removes only what it
  // made; an existing file is truncated when the picture is written.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ >= 0) {
    created_ = true;
    return true;
  }
  if (errno == EEXIST) fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd_ < 0) {
    error = failure(errno);
    return false;
  }
  return true;
}

bool PictureFile::write(const std::string& content, std::string& error) {
  struct stat st {};
  // Standard output is left as the shell opened it (">>" appends).
  if (!to_stdout_ && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd_, 0) != 0) {
    error = failure(errno);
    return false;
  }
  const char* data = content.data();
  size_t left = content.size();
  while (left > 0) {
    const ssize_t put = ::write(fd_, data, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      error = failure(put < 0 ? errno : EIO);
      return false;
    }
    data += put;
    left -= static_cast<size_t>(put);
  }
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) {
    error = failure(errno);
    return false;
  }
  written_ = true;
  return true;
}

}  // namespace norva::tools
