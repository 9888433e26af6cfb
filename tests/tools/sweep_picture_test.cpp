// The heat map's lines: bounded however many sweeps come (pairs merged, power averaged), the
// sweeps' times kept, columns holding the strongest of their bins, and the last sweep and the
// peak hold for the line plot.
#include <gtest/gtest.h>

#include <cmath>

#include "sweep_picture.h"

namespace {

using norva::sweep::kMaxPictureLines;
using norva::sweep::SweepPicture;

SweepPicture::Time at(int seconds) { return SweepPicture::Time(std::chrono::seconds(seconds)); }

TEST(SweepPicture, LinesStayBoundedAndAverageTheSweepsMerged) {
  struct Case {
    std::uint64_t sweeps, lines, per_line;
  } cases[] = {// The last sweep is in progress: a line of its own.
               {1, 1, 1},
               {kMaxPictureLines + 1, kMaxPictureLines + 1, 1},
               {kMaxPictureLines + 2, kMaxPictureLines / 2 + 2, 2},
               {10 * kMaxPictureLines + 3, 321 + 1, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sweeps);
    SweepPicture picture(4, 100e6, 1e3);
    for (std::uint64_t s = 0; s < c.sweeps; ++s) {
      // Alternately -10 and -20 dBFS in bin 0: a merged pair reads their mean power.
      picture.add(s, 0, {s % 2 ? -20.0 : -10.0, -50.0, -50.0, -50.0}, at(static_cast<int>(s)));
    }
    const auto lines = picture.lines();
    EXPECT_EQ(lines.size(), c.lines);
    EXPECT_LE(lines.size(), kMaxPictureLines + 1);
    EXPECT_EQ(picture.sweeps_per_line(), c.per_line);
    EXPECT_EQ(lines.front().first, at(0));
    EXPECT_EQ(lines.back().last, at(static_cast<int>(c.sweeps - 1)));
    std::uint64_t total = 0;
    for (const auto& line : lines) total += line.sweeps;
    EXPECT_EQ(total, c.sweeps);
    if (c.per_line > 1) {
      EXPECT_NEAR(lines.front().dbfs[0], 10 * std::log10((0.1 + 0.01) / 2), 1e-4);
    }
    EXPECT_FLOAT_EQ(picture.peak()[0], -10.0f);
  }
}

TEST(SweepPicture, ColumnsTakeTheStrongestBinAndTheLastSweepIsKept) {
  SweepPicture picture(6000, 100e6, 1e3);  // three bins per column
  EXPECT_EQ(picture.columns(), 2000u);
  picture.add(0, 0, std::vector<double>(3000, -60.0), at(0));
  picture.add(0, 3000, std::vector<double>(3000, -60.0), at(0));
  std::vector<double> row(3000, -60.0);
  row[4] = -30.0;  // bin 3004: column 1001
  picture.add(1, 3000, row, at(1));
  picture.add(2, 0, std::vector<double>(3000, -70.0), at(2));  // sweep 2 only half done
  const auto lines = picture.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::isnan(lines[1].dbfs[0]));  // sweep 1 never measured its first half
  EXPECT_FLOAT_EQ(lines[1].dbfs[1001], -30.0f);
  EXPECT_FLOAT_EQ(lines[2].dbfs[0], -70.0f);
  EXPECT_TRUE(std::isnan(lines[2].dbfs[1999]));
  EXPECT_FLOAT_EQ(picture.last_sweep()[1001], -30.0f);  // the last finished sweep
  EXPECT_FLOAT_EQ(picture.peak()[1001], -30.0f);
  EXPECT_FLOAT_EQ(picture.peak()[0], -60.0f);
}

}  // namespace
