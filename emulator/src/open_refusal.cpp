#include "open_refusal.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

namespace usbemu {

namespace {

void drop_permission_override() {
  if (::geteuid() != 0) return;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return;
  data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  if (::syscall(SYS_capset, &header, data) != 0) {
    std::perror("usbemu: cannot drop CAP_DAC_OVERRIDE");
  }
}

}  // namespace

void refuse_open(const std::string& path) {
  ::chmod(path.c_str(), 0);
  drop_permission_override();
}

}  // namespace usbemu
