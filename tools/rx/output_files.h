// The files a recording writes besides its samples, checked before the receiver streams: the
// spectrum picture must be writable and must not be the recording itself.
#pragma once

#include <optional>
#include <string>

namespace norva::rx {

// A usage error when the spectrum picture names the recording's own file: the same text
// ("-" twice), the same path once resolved (./rec, a symbolic link), the same file (a hard
// link), or, for a recording to standard output ("-"), the file standard output goes to.
// `stdout_fd` is the descriptor the recording would write for "-".
std::optional<std::string> outputs_clash(const std::string& out_path, int stdout_fd,
                                         const std::string& spectrum_path);

// The spectrum picture, opened before streaming so that a path that cannot be written fails
// at once, and written when the recording is done. A file created here that never receives
// its picture (the recording failed) is removed again; an existing one keeps its content until
// then.
class PictureFile {
 public:
  PictureFile() = default;
  ~PictureFile();
  PictureFile(const PictureFile&) = delete;
  PictureFile& operator=(const PictureFile&) = delete;

  // False with the failure line ("cannot write the spectrum picture ...") in `error`.
  bool open(const std::string& path, std::string& error);
  bool write(const std::string& content, std::string& error);
  const std::string& path() const { return path_; }

 private:
  std::string failure(int err) const;

  std::string path_;
  int fd_ = -1;
  bool created_ = false;
  bool written_ = false;
};

}  // namespace norva::rx
