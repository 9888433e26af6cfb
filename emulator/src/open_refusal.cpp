#include "open_refusal.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace usbemu {

namespace {

void drop_permission_override() {
  if (::geteuid() != 0) return;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return;
  const uint32_t dac = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
  data[0].effective &= ~dac;
  data[0].inheritable &= ~dac;
  if (::syscall(SYS_capset, &header, data) != 0) {
    std::perror("usbemu: cannot drop CAP_DAC_OVERRIDE");
  }
  // A program this thread starts would get the capabilities back at exec (root's programs
  // start with the whole bounding set): take them out of that set as well.
  ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
  ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
}

}  // namespace

void refuse_open(const std::string& path) {
  ::chmod(path.c_str(), 0);
  drop_permission_override();
}

}  // namespace usbemu
