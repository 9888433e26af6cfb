// netrelay: relays an rtl_tcp server's I/Q stream to the host that started this process and
// forwards the host's tuning commands to the server. Commands arrive as lines on standard
// input; records and I/Q blocks leave as frames on standard output.
#include <unistd.h>
#include <csignal>
#include <string>

#include "bridge/bridge_state.h"
#include "bridge/commands.h"
#include "bridge/line_reader.h"
#include "lineproto/utf8.h"

int main() {
  // A closed standard output or socket then shows as a failed write instead of a signal.
  std::signal(SIGPIPE, SIG_IGN);

  // Lives until the process ends: sample readers use it to the last moment, and every way
  // out goes through _exit, so it is never destroyed under them.
  static netrelay::BridgeState state;
  static netrelay::LineReader reader(STDIN_FILENO);

  std::string line;
  line.reserve(netrelay::LineReader::kMaxLine);
  while (reader.next(line)) {
    if (!lineproto::is_valid_utf8(line)) break;
    netrelay::handle_command(state, line);
  }
  state.output.end_process(0);
}
