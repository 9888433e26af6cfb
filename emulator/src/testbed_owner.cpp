#include "testbed_owner.h"

#include "usbemu/testbed.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace usbemu {

namespace {

constexpr char kOwnerFile[] = "usbemu.owner";
constexpr char kFolderPrefix[] = "umockdev.";

int remove_entry(const char* path, const struct stat*, int type, struct FTW*) {
  if (type == FTW_DP) {
    ::rmdir(path);
  } else {
    ::unlink(path);
  }
  return 0;  // on with the rest, whatever happened
}

// Whether `folder` is a testbed folder of this user whose owner is gone; if so, removes it.
bool remove_if_abandoned(const std::string& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return false;
  }
  const std::string owner = folder + "/" + kOwnerFile;
  const int fd = ::open(owner.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;  // not one of ours (or not ready yet): left alone
  bool removed = false;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // Its owner is gone. The lock is held while removing, so that another run cleaning up at
    // the same moment leaves it alone.
    ::nftw(folder.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
    removed = true;
  }
  ::close(fd);
  return removed;
}

}  // namespace

TestbedOwner::TestbedOwner(const std::string& root) {
  // The file appears under its final name already locked (created aside, locked, renamed), so
  // a run cleaning up never takes a live folder for a dead one.
  const std::string pending = root + "/" + kOwnerFile + ".new";
  fd_ = ::open(pending.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0 ||
      ::rename(pending.c_str(), (root + "/" + kOwnerFile).c_str()) != 0) {
    std::fprintf(stderr, "usbemu: cannot mark %s as in use: %s\n", root.c_str(),
                 std::strerror(errno));
  }
}

TestbedOwner::~TestbedOwner() {
  if (fd_ >= 0) ::close(fd_);
}

int remove_abandoned_testbeds() {
  const std::string tmp = g_get_tmp_dir();
  DIR* dir = ::opendir(tmp.c_str());
  if (dir == nullptr) return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, kFolderPrefix, sizeof kFolderPrefix - 1) != 0) continue;
    removed += remove_if_abandoned(tmp + "/" + entry->d_name) ? 1 : 0;
  }
  ::closedir(dir);
  return removed;
}

}  // namespace usbemu
