// Reading the host's standard input, shared by netrelay and dialwatch.
#pragma once

#include <sys/types.h>
#include <cstddef>

namespace lineproto {

// One read(2) of up to `len` bytes that behaves as a blocking read even when the host handed
// over a non-blocking descriptor (it then waits with poll). Interrupted reads are repeated.
// Returns the byte count (> 0), 0 at end of input, or -1 on failure.
ssize_t read_some(int fd, void* buf, std::size_t len);

}  // namespace lineproto
