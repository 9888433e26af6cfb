// A minimal host for the norva-emu tests, run as COMMAND (or started by COMMAND):
//   emu_probe               lists the classic receivers libnorva finds and opens the first:
//                           "classic COUNT SERIALS", "open RESULT"
//   emu_probe twice         opens classic receiver 0 and, while holding it, runs a second
//                           emu_probe; then closes it and runs a third: "held RESULT", the
//                           second's lines, "closed", the third's lines
//   emu_probe live KIND     streams receiver 0 of KIND (classic, kestrel) while changing its
//                           settings from another thread (live_settings.h): one line; exit
//                           status 1 when a setter or the stream stalled
//   emu_probe slow          streams kestrel receiver 0 at 1 sample/s (a buffer due in hours),
//                           cancels and closes: "slow read RESULT close RESULT"
//   emu_probe outlive FILE  starts a copy of itself that streams classic receiver 0 and
//                           returns once that copy streams, leaving it running; the copy
//                           writes to FILE how its read and its close ended, then "done"
//   emu_probe many C K      opens classic receivers 0..C-1 and kestrel receivers 0..K-1, holds
//                           them all open and reads two buffers from each in turn:
//                           "many opened N streamed M"
//   emu_probe crowd N       streams classic receiver 0 while opening N sockets and files
//                           (/dev/null, /dev/urandom, a temporary file in turn), reading a
//                           buffer after every 50: "crowd opened N streamed M"
//   emu_probe continuity KIND RATE BUFFERS
//                           streams receiver 0 of KIND at RATE for BUFFERS buffers and checks
//                           that the tone runs on unbroken: the phase step between each two
//                           samples, also from one buffer to the next, stays the one of the
//                           first samples: "continuity samples N breaks B shared S" (S: the
//                           shared bulk buffers of norva-emu mapped into this process)
//   emu_probe sizes         reads classic receiver 0 through libusb alone, in bulk transfers
//                           of changing sizes (a small one after a large one reuses the
//                           large one's shared buffer), then one larger than all:
//                           "sizes read N of M new-shared K" (K: shared bulk buffers the
//                           last transfer added in this process; 1 while the path is in use)
#include <fcntl.h>
#include <libusb.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "live_settings.h"
#include "norva.h"
#include "norva_sdr.h"

extern char** environ;

namespace {

// Runs this program again with `args`; standard output goes to `out_path` when given, and
// `signal_fd` becomes the copy's fd 3. Returns the child's pid, or -1.
pid_t start_self(const char* self, const std::vector<std::string>& args,
                 const char* out_path = nullptr, int signal_fd = -1) {
  std::vector<char*> argv{const_cast<char*>(self)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_path != nullptr) {
    posix_spawn_file_actions_addopen(&actions, 1, out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (signal_fd >= 0) posix_spawn_file_actions_adddup2(&actions, signal_fd, 3);
  std::fflush(stdout);
  pid_t pid = -1;
  if (posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return status;
}

int list_and_open() {
  char serials[4096] = "";
  const int count = norva_rx_list_devices(serials);
  std::printf("classic %d %s\n", count, serials);
  norva_dev_t* dev = nullptr;
  const int opened = norva_rx_open(&dev, 0);
  std::printf("open %d\n", opened);
  if (opened == 0) norva_rx_close(dev);
  return 0;
}

int twice(const char* self) {
  norva_dev_t* dev = nullptr;
  const int opened = norva_rx_open(&dev, 0);
  std::printf("held %d\n", opened);
  wait_for(start_self(self, {}));
  if (opened == 0) norva_rx_close(dev);
  std::printf("closed\n");
  wait_for(start_self(self, {}));
  return 0;
}

int live(const std::string& kind) {
  const auto outcome = livesettings::run(
      kind == "kestrel" ? livesettings::Kind::kKestrel : livesettings::Kind::kClassic, 20,
      std::chrono::seconds(20));
  std::printf("live %s: %s\n", kind.c_str(), livesettings::describe(outcome).c_str());
  return outcome.failure.empty() && outcome.setter_failures == 0 ? 0 : 1;
}

// The end of a read running on another thread, waited for without sleeping.
struct ReadEnd {
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
  int result = 0;

  void set(int rc) {
    {
      std::lock_guard lock(mutex);
      ended = true;
      result = rc;
    }
    changed.notify_all();
  }
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return ended; });
  }
};

int slow() {
  norva_sdr_dev_t* dev = nullptr;
  if (const int rc = norva_sdr_open(&dev, 0); rc != 0) {
    std::printf("slow open %d\n", rc);
    return 1;
  }
  norva_sdr_set_samplerate(dev, 1.0);
  ReadEnd end;
  auto ignore = [](float*, uint32_t, norva_sdr_dev_t*, void*) {};
  std::thread reader([&] { end.set(norva_sdr_read_async(dev, ignore, nullptr, 0, 0)); });
  // A cancel that comes before the read has started is not seen: repeat it until it ends.
  do {
    norva_sdr_cancel_async(dev);
  } while (!end.wait(std::chrono::milliseconds(100)));
  reader.join();
  const int closed = norva_sdr_close(dev);
  std::printf("slow read %d close %d\n", end.result, closed);
  return 0;
}

int outlive(const char* self, const char* file) {
  int streaming[2];
  if (pipe(streaming) != 0) return 1;
  const pid_t copy = start_self(self, {"stream-in-background"}, file, streaming[1]);
  close(streaming[1]);
  char byte = 0;
  const bool started = copy > 0 && read(streaming[0], &byte, 1) == 1;
  std::printf(started ? "left streaming\n" : "the copy did not stream\n");
  return started ? 0 : 1;
}

void on_buffer(float*, uint32_t, void*) {
  static bool told = false;
  if (!told) {
    told = true;
    const char byte = 's';
    (void)!write(3, &byte, 1);
    close(3);
  }
}

// The copy `outlive` leaves behind: streams until the stream ends by itself.
int stream_in_background() {
  norva_dev_t* dev = nullptr;
  if (const int rc = norva_rx_open(&dev, 0); rc != 0) {
    std::printf("open %d\n", rc);
    return 1;
  }
  const int read = norva_rx_read_async(dev, on_buffer, nullptr, 0, 0);
  std::printf("read %d\n", read);
  std::fflush(stdout);
  std::printf("close %d\ndone\n", norva_rx_close(dev));
  return 0;
}

// Reads two buffers through synchronous mode; true when both came.
template <typename Dev, typename Start, typename Read, typename Stop>
bool read_two(Dev* dev, Start start, Read read, Stop stop) {
  constexpr uint32_t kSamples = 65536;
  std::vector<float> samples(2 * kSamples);
  if (start(dev, kSamples) != 0) return false;
  int got = 0;
  bool ok = true;
  for (int i = 0; i < 2 && ok; ++i) ok = read(dev, samples.data(), &got) == 0 && got > 0;
  stop(dev);
  return ok;
}

bool read_classic(norva_dev_t* dev) {
  return read_two(dev, norva_rx_start_sync, norva_rx_read_sync, norva_rx_stop_sync);
}

bool read_kestrel(norva_sdr_dev_t* dev) {
  return read_two(dev, norva_sdr_start_sync, norva_sdr_read_sync, norva_sdr_stop_sync);
}

int many(int classic, int kestrel) {
  std::vector<norva_dev_t*> classics;
  std::vector<norva_sdr_dev_t*> kestrels;
  for (int i = 0; i < classic; ++i) {
    norva_dev_t* dev = nullptr;
    if (norva_rx_open(&dev, static_cast<uint32_t>(i)) == 0) classics.push_back(dev);
  }
  for (int i = 0; i < kestrel; ++i) {
    norva_sdr_dev_t* dev = nullptr;
    if (norva_sdr_open(&dev, static_cast<uint32_t>(i)) == 0) kestrels.push_back(dev);
  }
  int streamed = 0;
  for (norva_dev_t* dev : classics) streamed += read_classic(dev) ? 1 : 0;
  for (norva_sdr_dev_t* dev : kestrels) streamed += read_kestrel(dev) ? 1 : 0;
  std::printf("many opened %zu streamed %d\n", classics.size() + kestrels.size(), streamed);
  for (norva_dev_t* dev : classics) norva_rx_close(dev);
  for (norva_sdr_dev_t* dev : kestrels) norva_sdr_close(dev);
  return 0;
}

int crowd(int count) {
  norva_dev_t* dev = nullptr;
  if (const int rc = norva_rx_open(&dev, 0); rc != 0) {
    std::printf("crowd open %d\n", rc);
    return 1;
  }
  char temporary[] = "/tmp/emu_probe.XXXXXX";
  const int scratch = mkstemp(temporary);
  std::vector<int> fds;
  int streamed = read_classic(dev) ? 1 : 0;
  for (int i = 0; i < count; ++i) {
    int fd = -1;
    switch (i % 4) {
      case 0: fd = socket(AF_INET, SOCK_DGRAM, 0); break;
      case 1: fd = open("/dev/null", O_RDONLY); break;
      case 2: fd = open("/dev/urandom", O_RDONLY); break;
      default: fd = open(temporary, O_RDONLY); break;
    }
    if (fd >= 0) fds.push_back(fd);
    if (i % 50 == 49) streamed += read_classic(dev) ? 1 : 0;
  }
  std::printf("crowd opened %zu streamed %d\n", fds.size(), streamed);
  for (int fd : fds) close(fd);
  close(scratch);
  unlink(temporary);
  norva_rx_close(dev);
  return 0;
}

}  // namespace

// Follows the phase of a tone across every sample delivered.
struct Continuity {
  uint64_t wanted_buffers = 0;
  uint64_t buffers = 0;
  uint64_t samples = 0;
  uint64_t breaks = 0;
  int shared = -1;
  bool have_previous = false;
  std::complex<double> previous;
  double step = 0;  // radians per sample, from the first samples
  bool have_step = false;
  bool done = false;
  norva_dev_t* classic = nullptr;  // the classic record, to cancel its read

  // Whether this buffer was the last one wanted.
  bool take(const float* buf, uint32_t length) {
    if (done) return true;
    for (uint32_t n = 0; n < length; ++n) {
      const std::complex<double> x(buf[2 * n], buf[2 * n + 1]);
      if (have_previous) {
        const double d = std::arg(x * std::conj(previous));
        if (!have_step) {
          step = d;
          have_step = true;
        } else if (std::abs(std::remainder(d - step, 2 * M_PI)) > 0.03) {
          ++breaks;
        }
      }
      previous = x;
      have_previous = true;
    }
    samples += length;
    if (++buffers == 2) shared = shared_buffers();
    done = buffers >= wanted_buffers;
    return done;
  }

  static int shared_buffers() {
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);) {
      if (line.find("/dev/shm/usbemu-bulk-") != std::string::npos) ++count;
    }
    return count;
  }
};

int sizes() {
  libusb_context* context = nullptr;
  if (libusb_init(&context) != 0) return 1;
  libusb_device_handle* handle = libusb_open_device_with_vid_pid(context, 0x16D0, 0x132E);
  if (handle == nullptr || libusb_claim_interface(handle, 0) != 0) return 1;
  const int lengths[] = {16384, 1 << 20, 512, 16384, 262144, 1 << 20, 65536};
  std::vector<unsigned char> buffer(2 << 20);
  int whole = 0;
  for (const int length : lengths) {
    int actual = 0;
    if (libusb_bulk_transfer(handle, 0x81, buffer.data(), length, &actual, 5000) == 0 &&
        actual == length) {
      ++whole;
    }
  }
  const int before = Continuity::shared_buffers();
  int actual = 0;
  const int last = libusb_bulk_transfer(handle, 0x81, buffer.data(), 2 << 20, &actual, 5000);
  if (last == 0 && actual == 2 << 20) ++whole;
  const int added = Continuity::shared_buffers() - before;
  libusb_release_interface(handle, 0);
  libusb_close(handle);
  libusb_exit(context);
  std::printf("sizes read %d of %zu new-shared %d\n", whole, std::size(lengths) + 1, added);
  return 0;
}

int continuity(const std::string& kind, double rate, uint64_t buffers) {
  Continuity c;
  c.wanted_buffers = buffers;
  int read = -1;
  if (kind == "classic") {
    norva_dev_t* dev = nullptr;
    if (norva_rx_open(&dev, 0) != 0 || norva_rx_set_samplerate(dev, rate, nullptr) != 0) return 1;
    c.classic = dev;
    read = norva_rx_read_async(
        dev,
        [](float* buf, uint32_t length, void* ctx) {
          auto* self = static_cast<Continuity*>(ctx);
          if (self->take(buf, length)) norva_rx_cancel_async(self->classic);
        },
        &c, 0, 0);
    norva_rx_close(dev);
  } else {
    norva_sdr_dev_t* dev = nullptr;
    if (norva_sdr_open(&dev, 0) != 0 || norva_sdr_set_samplerate(dev, rate) != 0) return 1;
    read = norva_sdr_read_async(
        dev,
        [](float* buf, uint32_t length, norva_sdr_dev_t* d, void* ctx) {
          if (static_cast<Continuity*>(ctx)->take(buf, length)) norva_sdr_cancel_async(d);
        },
        &c, 0, 0);
    norva_sdr_close(dev);
  }
  std::printf("continuity samples %llu breaks %llu shared %d\n",
              static_cast<unsigned long long>(c.samples), static_cast<unsigned long long>(c.breaks),
              c.shared);
  // A cancel that meets a transfer just completing makes the classic read return libusb's
  // NOT_FOUND: the stream itself was whole.
  return c.done && (read == 0 || read == -5) ? 0 : 1;
}

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "twice") return twice(argv[0]);
  if (mode == "live" && argc > 2) return live(argv[2]);
  if (mode == "slow") return slow();
  if (mode == "outlive" && argc > 2) return outlive(argv[0], argv[2]);
  if (mode == "many" && argc > 3) return many(std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "crowd" && argc > 2) return crowd(std::atoi(argv[2]));
  if (mode == "stream-in-background") return stream_in_background();
  if (mode == "sizes") return sizes();
  if (mode == "continuity" && argc > 4) {
    return continuity(argv[2], std::atof(argv[3]), std::strtoull(argv[4], nullptr, 10));
  }
  return list_and_open();
}
