// What the soak programs sample of a process once every few seconds (resident memory,
// threads, open handles), and the spread of each figure over a run.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace soak {

struct ProcessSample {
  long rss_kib = -1;
  long threads = -1;
  long handles = -1;
  bool valid() const { return rss_kib >= 0 && threads >= 0 && handles >= 0; }
};

// Reads /proc/PID: VmRSS, Threads and the entries of fd/. Invalid once the process is gone.
inline ProcessSample sample_process(pid_t pid) {
  ProcessSample s;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) s.rss_kib = std::stol(line.substr(6));
    if (line.rfind("Threads:", 0) == 0) s.threads = std::stol(line.substr(8));
  }
  if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    long n = 0;
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    ::closedir(d);
    s.handles = n;
  }
  return s;
}

// The first child of PID (the program norva-emu runs), or -1.
inline pid_t first_child(pid_t pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
  long child = -1;
  if (children >> child) return static_cast<pid_t>(child);
  return -1;
}

// Smallest, largest, first and last value of one figure.
struct Spread {
  long first = -1, last = -1, low = -1, high = -1;
  void add(long v) {
    if (v < 0) return;
    if (first < 0) first = low = high = v;
    last = v;
    low = std::min(low, v);
    high = std::max(high, v);
  }
  void print(const char* what, const char* unit) const {
    std::printf("  %-16s first %ld, last %ld, from %ld to %ld%s\n", what, first, last, low, high,
                unit);
  }
};

// The three figures of one process over a run; samples of the first `settle` are left out
// (buffers, rings and threads are made while the first stream starts).
struct ProcessSpread {
  Spread rss, threads, handles;
  void add(const ProcessSample& s) {
    if (!s.valid()) return;
    rss.add(s.rss_kib);
    threads.add(s.threads);
    handles.add(s.handles);
  }
  void print(const char* name) const {
    std::printf(" %s:\n", name);
    rss.print("resident memory", " KiB");
    threads.print("threads", "");
    handles.print("open handles", "");
  }
};

}  // namespace soak
