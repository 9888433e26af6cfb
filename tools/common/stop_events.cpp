/*
 * Turns SIGINT and SIGTERM into readable events. block_stop_signals blocks them so they stay
 * pending instead of acting; StopEvents then reads them from a signalfd and pairs that with an
 * eventfd that poke increments. wait polls both, so block_stop_signals must run before any thread
 * starts.
 */
#include "stop_events.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>

namespace norva::tools {

namespace {
sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void block_stop_signals() {
  const sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

StopEvents::StopEvents() {
  wake_ = eventfd(0, EFD_CLOEXEC);
  const sigset_t set = stop_signals();
  signals_ = signalfd(-1, &set, SFD_CLOEXEC);
}

StopEvents::~StopEvents() {
  if (wake_ >= 0) close(wake_);
  if (signals_ >= 0) close(signals_);
}

void StopEvents::poke() {
  const std::uint64_t one = 1;
  if (write(wake_, &one, sizeof one) < 0) {
    // The counter cannot overflow in practice; nothing else to do.
  }
}

int StopEvents::wait(int ms) {
  pollfd fds[2] = {{signals_, POLLIN, 0}, {wake_, POLLIN, 0}};
  // poll's result is not examined: on a timeout or an error both revents stay zero and wait
  // returns 0.
  poll(fds, 2, ms);
  int taken = 0;
  if (fds[0].revents & POLLIN) {
    signalfd_siginfo info;
    // Only one pending signal is read per call; a second one shows on the next wait.
    if (read(signals_, &info, sizeof info) == sizeof info) taken = static_cast<int>(info.ssi_signo);
  }
  if (fds[1].revents & POLLIN) {
    std::uint64_t v = 0;
    // Reading the eventfd resets its counter to zero, so later waits block again until the next
    // poke.
    if (read(wake_, &v, sizeof v) < 0) v = 0;
  }
  return taken;
}

}  // namespace norva::tools
