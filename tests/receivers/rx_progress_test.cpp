// norva-rx draws its progress line from a control thread while the receiver layer streams on
// the main thread. The start time that line reads is set before that thread starts; under
// ThreadSanitizer (the whole build instrumented) a late write would be reported by norva-rx
// itself and end it with status 66.
#include <gtest/gtest.h>

#include "tool_paths.h"
#include "tool_process.h"

namespace {

using namespace tooltest;

TEST(NorvaRxProgress, LineDrawnWhileStreamingWithoutARace) {
  Process p(under_emu({"--classic", "1"}, kRx, {"-f", "100M", "-s", "8M", "-t", "1", "/dev/null"}),
            {.stderr_terminal = true});
  // The control thread draws a line every 250 ms: a second's recording shows several.
  ASSERT_TRUE(p.wait_err_contains("\rnorva-rx: ")) << p.err();
  EXPECT_EQ(p.wait_exit(), 0) << p.err();
  EXPECT_EQ(p.err().find("ThreadSanitizer"), std::string::npos) << p.err();
}

}  // namespace
