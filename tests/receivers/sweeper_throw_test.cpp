// norva-sweep's sweeper over a receiver stand-in: what the row handler throws (a failure the
// control thread meets, such as memory running out) ends the run with that exception once the
// streaming and control threads have both ended, never in std::terminate; a handler that
// reports a failed write ends it at once with no further rows.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "fake_adapter.h"
#include "receiver.h"
#include "sweep_plan.h"
#include "sweeper.h"

namespace {

using norva::receivers::Receiver;

TEST(Sweeper, ARowHandlerFailureEndsTheRunWithBothThreadsJoined) {
  const auto plan = norva::sweep::make_plan(400e6, 430e6, 20e6, 100e3, 50e6);  // 5 hops
  norva::sweep::SweepLimits limits;
  limits.rate_hz = 20e6;
  limits.samples_per_hop = 256;
  struct Case {
    bool throws;
  } cases[] = {{true}, {false}};
  for (const Case& c : cases) {
    auto adapter = std::make_unique<layertest::FakeAdapter>();
    layertest::FakeAdapter& fake = *adapter;
    Receiver rx(std::move(adapter), {norva::receivers::Kind::kClassic, 0});
    int rows = 0;
    const auto on_row = [&](const norva::sweep::Row&) {
      ++rows;
      if (c.throws) throw std::runtime_error("the handler failed");
      return false;  // the output failed
    };
    if (c.throws) {
      EXPECT_THROW(norva::sweep::run_sweep(rx, plan, limits, on_row), std::runtime_error);
    } else {
      const auto result = norva::sweep::run_sweep(rx, plan, limits, on_row);
      EXPECT_EQ(result.rows, 0u);
      EXPECT_FALSE(result.lost);
    }
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(fake.state(), layertest::FakeAdapter::State::kIdle);
  }
}

}  // namespace
