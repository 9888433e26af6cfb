// dialwatch: DTMF and steady-tone decoder for the host's demodulated audio. Framed commands
// and audio on standard input, one JSON record per line on standard output.
#include <unistd.h>
#include <csignal>

#include "decoder.h"
#include "frame_input.h"
#include "records.h"

int main() {
  // A closed output pipe shows as a failed write, which loses the record and nothing else.
  std::signal(SIGPIPE, SIG_IGN);
  dialwatch::FdSink out(STDOUT_FILENO);
  dialwatch::Decoder decoder(out);
  dialwatch::run_frames(STDIN_FILENO, decoder);
  return 0;
}
