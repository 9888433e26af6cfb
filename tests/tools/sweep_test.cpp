// norva-sweep end to end: a scene of three tones found where they are on both receivers, the
// rows read back by an independent reader (Python's csv module and numpy) that rebuilds the
// full-span spectrum, the kestrel firmware's scan list and hops, the classic retunes, a clean
// stop on SIGINT and the heat map. The first cases emulate the receivers in this process, so
// that the emulated firmware's request log can be read; the others run under norva-emu.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "recording.h"
#include "tool_paths.h"
#include "tool_process.h"
#include "usbemu/usbemu.h"

namespace {

using namespace tooltest;

const std::string kSweep = NORVA_SWEEP_PATH;
const std::string kReader = SWEEP_READER_PATH;
const std::string kScene = "tones:433.92M@-30,868.3M@-40,1090M@-35";
const std::vector<std::pair<double, double>> kTones = {
    {433.92e6, -30.0}, {868.3e6, -40.0}, {1090e6, -35.0}};
constexpr double kBinHz = 78125.0;  // 20 MS/s in 256 bins, the widest not above -w 100k
constexpr size_t kHops = 47;        // 400 to 1100 MHz in hops of 15 MHz (0.75 of 20 MHz)

// What the reader prints: "key values..." lines, by key (a repeated key keeps every line).
std::multimap<std::string, std::vector<double>> read_back(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", kReader};
  argv.insert(argv.end(), args.begin(), args.end());
  const RunResult r = run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  std::multimap<std::string, std::vector<double>> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    std::vector<double> values;
    for (double v; words >> v;) values.push_back(v);
    lines.emplace(key, values);
  }
  return lines;
}

std::vector<std::string> tone_args() {
  std::vector<std::string> args;
  for (const auto& [hz, db] : kTones) args.push_back(std::to_string(hz));
  return args;
}

// The spectrum the reader rebuilds from `csv`: the tones at their frequencies (within one bin)
// and levels (within 2 dB), a flat floor elsewhere, rows that tile 400 to 1100 MHz.
void expect_scene_found(const std::string& csv) {
  std::vector<std::string> args = {"spectrum", csv};
  const std::vector<std::string> tones = tone_args();
  args.insert(args.end(), tones.begin(), tones.end());
  const auto lines = read_back(args);
  ASSERT_EQ(lines.count("peak"), kTones.size());
  EXPECT_EQ(lines.find("tiled")->second, std::vector<double>{1});
  const std::vector<double> span = lines.find("span")->second;
  ASSERT_EQ(span.size(), 2u);
  EXPECT_EQ(span[0], 400e6);
  EXPECT_GE(span[1], 1100e6);
  EXPECT_LT(span[1], 1100e6 + kBinHz);
  size_t t = 0;
  for (auto [it, end] = lines.equal_range("peak"); it != end; ++it, ++t) {
    const std::vector<double>& p = it->second;  // tone, frequency, level
    EXPECT_NEAR(p[1], kTones[t].first, kBinHz) << p[0];
    EXPECT_NEAR(p[2], kTones[t].second, 2.0) << p[0];
  }
  // Flat: nearly every bin away from the tones within 6 dB of the median, and none near the
  // tones' levels (the tuner's settling after a hop, measured, would show as a spike in every
  // hop).
  const std::vector<double> floor = lines.find("floor")->second;  // 2 %, 50 %, 98 %, max
  EXPECT_LT(floor[2] - floor[1], 6.0);
  EXPECT_LT(floor[1] - floor[0], 6.0);
  EXPECT_LT(floor[3], -80.0);
}

class SweepScene : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto scene = usbemu::parse_signal(kScene);
    ASSERT_TRUE(scene);
    usbemu::Device& classic = bed_.add_device(usbemu::classic_receiver("NVC000000001"));
    classic_ = &classic.classic();
    // Paced at the rate, so that retunes fall between buffers as on the board.
    classic.set_bulk_source(
        usbemu::signal_source(*scene, [this] { return classic_->signal_conditions(); }));
    usbemu::Device& kestrel = bed_.add_device(usbemu::kestrel_receiver("NVK000000001"));
    kestrel_ = &static_cast<usbemu::KestrelBoard&>(kestrel.model());
    kestrel_->set_scan_dwell(2);         // an untagged buffer after every tagged one
    kestrel_->set_scan_settling(50e-6);  // as under norva-emu
    kestrel.set_bulk_source(kestrel_->samples(usbemu::signal_source(
        *scene, [this] { return kestrel_->signal_conditions(); },
        usbemu::SignalPacing::kAsFastAsPossible)));
  }

  RunResult sweep(const std::vector<std::string>& args) {
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    if (const char* a = std::getenv("ASAN_OPTIONS")) asan += std::string(":") + a;
    std::vector<std::string> argv = {"/usr/bin/env", "LD_PRELOAD=libumockdev-preload.so.0", asan,
                                     kSweep};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
  }

  usbemu::Testbed bed_;
  usbemu::ClassicBoard* classic_ = nullptr;
  usbemu::KestrelBoard* kestrel_ = nullptr;
};

TEST_F(SweepScene, KestrelHopsThroughTheFirmwaresScanListAndFindsEveryTone) {
  TempDir dir;
  const std::string csv = dir.path("k.csv");
  const RunResult r = sweep({"-d", "kestrel:0", "-f", "400M:1100M", "-w", "100k", "-1", csv});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_scene_found(csv);
  // The request log: one scan list of every hop's frequency, hops made, scanning stopped.
  const usbemu::KestrelBoardState s = kestrel_->state();
  std::vector<uint64_t> lists;
  for (const usbemu::KestrelCommand& c : s.commands) {
    if (c.command == usbemu::kestrel_cmd::kScanStart) lists.push_back(c.payload.size() / 8);
  }
  EXPECT_EQ(lists, std::vector<uint64_t>{kHops});
  ASSERT_EQ(s.scan_list.size(), kHops);
  EXPECT_EQ(s.scan_list.front(), 407500000u);  // the first hop's middle
  EXPECT_EQ(s.scan_list[1] - s.scan_list[0], 15000000u);
  EXPECT_GE(s.scan_hops, kHops);
  EXPECT_EQ(s.scan_stops, 1u);
  EXPECT_FALSE(s.scanning);
}

TEST_F(SweepScene, KestrelSplitsALongPlanIntoConsecutiveScanLists) {
  TempDir dir;
  const std::string csv = dir.path("k.csv");
  // 400 MHz to 4.3 GHz: 260 hops, sent as two lists of 130.
  const RunResult r = sweep({"-d", "kestrel:0", "-f", "400M:4300M", "-1", csv});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<size_t> lists;
  for (const usbemu::KestrelCommand& c : kestrel_->state().commands) {
    if (c.command == usbemu::kestrel_cmd::kScanStart) lists.push_back(c.payload.size() / 8);
  }
  EXPECT_EQ(lists, (std::vector<size_t>{130, 130}));
  const auto lines = read_back({"spectrum", csv, "433920000"});
  EXPECT_EQ(lines.find("rows")->second, std::vector<double>{260});
  EXPECT_EQ(lines.find("tiled")->second, std::vector<double>{1});
  EXPECT_EQ(lines.find("span")->second, (std::vector<double>{400e6, 4300e6}));
  EXPECT_NEAR(lines.find("peak")->second[2], -30.0, 2.0);
}

TEST_F(SweepScene, ClassicRetunesHopByHopAndFindsEveryTone) {
  TempDir dir;
  const std::string csv = dir.path("c.csv");
  const unsigned tunes_before = classic_->state().max2830_writes[3];
  const RunResult r = sweep({"-d", "classic:0", "-f", "400M:1100M", "-w", "100k", "-1", csv});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_scene_found(csv);
  EXPECT_GE(classic_->state().max2830_writes[3] - tunes_before, kHops);
}

TEST(NorvaSweep, CtrlCMidSweepLeavesWholeRows) {
  TempDir dir;
  Process p(under_emu({"--classic", "0", "--kestrel", "1", "--signal", kScene}, kSweep,
                      {"-f", "400M:6000M", "-"}));
  ASSERT_TRUE(p.read_out_at_least(200000));
  p.signal(SIGINT);
  ASSERT_EQ(p.wait_exit(), 0) << p.err();
  EXPECT_NE(p.err().find("stopped by SIGINT"), std::string::npos) << p.err();
  const std::string& out = p.out();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
  // Every line whole: six fields and a full hop of bins, or the last hop's.
  std::istringstream in(out);
  size_t rows = 0;
  for (std::string line; std::getline(in, line); ++rows) {
    size_t fields = 1;
    for (char c : line) fields += c == ',';
    EXPECT_TRUE(fields == 6 + 192 || line.find(", 6000000000,") != std::string::npos) << line;
  }
  EXPECT_GT(rows, 0u);
  const std::string csv = dir.path("partial.csv");
  std::ofstream(csv) << out;
  const auto lines = read_back({"spectrum", csv, "433920000"});
  EXPECT_EQ(lines.find("tiled")->second, std::vector<double>{1});
}

TEST(NorvaSweep, HeatMapHasItsSizeAndBrightColumnsAtTheTones) {
  TempDir dir;
  const std::string png = dir.path("map.png");
  const RunResult r = run(under_emu({"--classic", "0", "--kestrel", "1", "--signal", kScene},
                                    kSweep, {"-f", "400M:1100M", "-N", "3", "--png", png, "-"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = read_back({"picture", png, "400e6", "1100e6"});
  // 8960 bins drawn in 2000 columns, 4 pixels per sweep, inside the margins.
  EXPECT_EQ(lines.find("size")->second, (std::vector<double>{70 + 2000 + 110, 30 + 3 * 4 + 50}));
  size_t t = 0;
  for (auto [it, end] = lines.equal_range("bright"); it != end; ++it, ++t) {
    EXPECT_NEAR(it->second[0], kTones[t].first, 2 * 700e6 / 2000) << t;
  }
  EXPECT_EQ(t, 3u);
}

TEST(NorvaSweep, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {{{"-f", "1100M:400M"}, "START below STOP"},
               {{"-f", "400M:400M"}, "START below STOP"},
               {{"-f", "400M"}, "START:STOP"},
               {{"-f", "400M:1G", "-1", "-N", "2"}, "at most one of"},
               {{"-w", "100k"}, "-f START:STOP is required"},
               {{"-f", "400M:1G", "-n", "0"}, "-n takes"},
               {{"-f", "10M:1G"}, "50 MHz to 6900 MHz"}};
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kSweep};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = run(argv);
    EXPECT_EQ(r.status, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("see norva-sweep --help"), std::string::npos) << r.err;
  }
}

}  // namespace
