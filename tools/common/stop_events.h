// SIGINT and SIGTERM taken as events by a tool's control thread (the signals are blocked and
// read from a signalfd), together with a wake-up that the tool's other threads send it.
#pragma once

namespace norva::tools {

// Blocks SIGINT and SIGTERM in the calling thread and the threads it starts later, so that a
// StopEvents can take them; ignores SIGPIPE (a closed pipe shows as a failed write). Call
// first in main.
void block_stop_signals();

class StopEvents {
 public:
  StopEvents();
  ~StopEvents();
  StopEvents(const StopEvents&) = delete;
  StopEvents& operator=(const StopEvents&) = delete;

  // Wakes wait(). Any thread.
  void poke();
  // Waits at most `ms` for a stop signal or a poke; the number of the signal taken, else 0.
  int wait(int ms);
  // Readable while a stop signal is waiting: for a loop that polls other descriptors too.
  int signal_fd() const { return signals_; }

 private:
  int wake_ = -1;
  int signals_ = -1;
};

}  // namespace norva::tools
