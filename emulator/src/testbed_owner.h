// Marks a testbed folder as belonging to a live process, and removes the folders of
// processes that are gone.
//
// umockdev removes its testbed folder (a umockdev.XXXXXX folder in the temporary directory)
// when the testbed is freed, so a process killed with SIGKILL leaves it behind. The owner of
// each folder holds a lock on a file inside it for as long as it runs; the kernel drops the
// lock with the process, however it ends. A folder whose lock can be taken is a dead run's.
#pragma once

#include <string>

namespace usbemu {

// Holds the owner lock of a testbed folder for its lifetime.
class TestbedOwner {
 public:
  explicit TestbedOwner(const std::string& root);
  ~TestbedOwner();
  TestbedOwner(const TestbedOwner&) = delete;
  TestbedOwner& operator=(const TestbedOwner&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace usbemu
