/*
 * Runs COMMAND as a child and relays signals to it until it ends. block_forwarded_signals blocks
 * the handled signals, so run_command takes them synchronously with sigwaitinfo. The child is
 * spawned with an empty mask and those signals set back to default, so it does not inherit the
 * blocking. The wait loop first reaps with WNOHANG and only then waits for a signal. A SIGCHLD
 * arriving between the two stays pending and ends the next sigwaitinfo, so an exit is never
 * missed.
 */
#include "child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace norva::emu {

namespace {

sigset_t forwarded_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&set, s);
  return set;
}

// The pointers borrow from `items`, which must outlive the result; the trailing nullptr ends the
// argv or envp array.
std::vector<char*> c_strings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  for (const std::string& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Value of NAME in a NAME=VALUE list, or nullptr.
std::string* find_variable(std::vector<std::string>& env, const std::string& name) {
  for (std::string& entry : env) {
    // Matches "NAME=" as a prefix, so LD_PRELOAD_X is not taken for LD_PRELOAD.
    if (entry.compare(0, name.size() + 1, name + "=") == 0) return &entry;
  }
  return nullptr;
}

}  // namespace

void block_forwarded_signals() {
  const sigset_t set = forwarded_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::vector<std::string> command_environment(const std::string& preload_libraries) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  // substr(11) drops "LD_PRELOAD=", putting the new libraries first: "LD_PRELOAD=/a.so" with
  // "b.so" becomes "LD_PRELOAD=b.so:/a.so".
  if (std::string* preload = find_variable(env, "LD_PRELOAD")) {
    *preload = "LD_PRELOAD=" + preload_libraries + ":" + preload->substr(11);
  } else {
    env.push_back("LD_PRELOAD=" + preload_libraries);
  }
  // Existing ASan options are kept and the setting appended after a colon.
  if (std::string* asan = find_variable(env, "ASAN_OPTIONS")) {
    *asan += ":verify_asan_link_order=0";
  } else {
    env.emplace_back("ASAN_OPTIONS=verify_asan_link_order=0");
  }
  return env;
}

int run_command(const std::vector<std::string>& command,
                const std::vector<std::string>& environment,
                const std::function<void()>& on_unplug) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  const sigset_t defaults = forwarded_set();
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv = c_strings(command);
  std::vector<char*> envp = c_strings(environment);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], nullptr, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) {
    std::fprintf(stderr, "norva-emu: cannot start %s: %s\n", argv[0], std::strerror(spawned));
    // 127, the status a shell gives for a command it cannot run.
    return 127;
  }

  const sigset_t waited = forwarded_set();
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // A signal death maps to 128 + the signal number: SIGKILL (9) gives 137.
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      continue;
    }
    siginfo_t info;
    const int sig = sigwaitinfo(&waited, &info);
    // SIGCHLD only sends the loop back to waitpid; a failed sigwaitinfo simply retries.
    if (sig < 0 || sig == SIGCHLD) continue;
    if (sig == SIGUSR1) {
      on_unplug();
      continue;
    }
    // From the terminal (SI_KERNEL) COMMAND got the signal itself, being in the same process
    // group; a signal from another process is meant for COMMAND as well.
    if (info.si_code == SI_USER || info.si_code == SI_QUEUE) kill(child, sig);
  }
}

}  // namespace norva::emu
