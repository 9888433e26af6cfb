// The picture a tool writes besides its main output (norva-rx's spectrum, norva-sweep's heat
// map), checked before the receiver streams: it must be writable and must not be the main
// output itself; an existing file is not touched before the picture is ready.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace norva::tools {

// How a tool names its two outputs in a clash's message.
struct OutputNames {
  std::string option;    // the picture's option: "--spectrum"
  std::string owner;     // whose file the main output is: "the recording's"
  std::string out_arg;   // the main output's argument: "OUT"
  std::string out_what;  // what the main output holds: "the recording"
};

// A usage error when the picture names the main output's own file: both on standard output
// ("-" twice), the same path once resolved (./out, a symbolic link), the same file (a hard
// link), or, where one of them is standard output ("-"), the other's file standard output
// goes to. `stdout_fd` is the descriptor either would write for "-". The message reads
// "OPTION names OWNER own file ('PATH'); give the picture a path of its own", or for "-"
// twice "OPTION - and OUT_ARG - both name standard output; send OUT_WHAT or the picture to a
// file".
std::optional<std::string> outputs_clash(const std::string& out_path, int stdout_fd,
                                         const std::string& picture_path, const OutputNames& names);

// The picture, opened before streaming so that a path that cannot be written fails at once,
// and written when the run is done. A file created here that never receives its picture (the
// run failed) is removed again; an existing one keeps its content until then. "-" is
// standard output.
class PictureFile {
 public:
  // `what` names it in failures: "cannot write WHAT PATH: ...".
  explicit PictureFile(std::string what) : what_(std::move(what)) {}
  ~PictureFile();
  PictureFile(const PictureFile&) = delete;
  PictureFile& operator=(const PictureFile&) = delete;

  // False with the failure line ("cannot write the spectrum picture ...") in `error`.
  bool open(const std::string& path, std::string& error);
  bool write(const std::string& content, std::string& error);
  const std::string& path() const { return path_; }

 private:
  std::string failure(int err) const;

  std::string what_;
  std::string path_;
  int fd_ = -1;
  bool to_stdout_ = false;
  bool created_ = false;
  bool written_ = false;
};

}  // namespace norva::tools
