// Writes what a host would send dialwatch for the demo: a "start", the DTMF keys 0815#
// followed by silence, a squelch change, a 1 s tone of 1000 Hz, then the end of the input.
#include <unistd.h>
#include <cstdio>

#include "audio_frames.h"
#include "signal_gen.h"

int main() {
  constexpr double kRate = 48000.0;
  testaudio::Bytes out;
  testaudio::AudioStream audio(out, 960);  // 20 ms frames, as a host would cut them
  testaudio::append_command(
      out, R"({"type":"start","lang":"en","rate":48000,"freq_hz":145500000,"modulation":"FM"})");
  audio.send(testaudio::dtmf_sequence("0815#", -12.0, kRate, 1200, 4, 4));
  audio.send(testaudio::silence(static_cast<std::size_t>(1.2 * kRate)));
  testaudio::append_command(out, R"({"type":"squelch","open":true})");
  audio.send(testaudio::sine(1000.0, 0.5, kRate, static_cast<std::size_t>(kRate)));
  audio.send(testaudio::silence(2400));
  std::size_t at = 0;
  while (at < out.size()) {
    const ssize_t n = write(STDOUT_FILENO, out.data() + at, out.size() - at);
    if (n <= 0) return 1;
    at += static_cast<std::size_t>(n);
  }
  return 0;
}
