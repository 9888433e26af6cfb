// norva-sweep end to end: a scene of three tones found where they are on both receivers, the
// rows read back by an independent reader (Python's csv module and numpy) that rebuilds the
// full-span spectrum, the kestrel firmware's scan list and hops, the classic retunes, carriers
// on and beside every hop's tuned frequency, the range's top, one time per sweep, a lost
// receiver, a clean stop on SIGINT and SIGTERM, a broken output, files kept safe and the
// picture. The first cases emulate the receivers in this process, so that the emulated
// firmware's request log can be read and the receivers unplugged; the others run under
// norva-emu.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <tuple>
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
constexpr size_t kHops = 96;        // 400 to 1100 MHz in rows of 94 bins (7.34 MHz)
constexpr double kHopHz = 94 * kBinHz;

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
    classic_dev_ = &classic;
    classic_ = &classic.classic();
    usbemu::Device& kestrel = bed_.add_device(usbemu::kestrel_receiver("NVK000000001"));
    kestrel_dev_ = &kestrel;
    kestrel_ = &static_cast<usbemu::KestrelBoard&>(kestrel.model());
    kestrel_->set_scan_dwell(2);         // an untagged buffer after every tagged one
    kestrel_->set_scan_settling(50e-6);  // as under norva-emu
    set_sources(*scene);
  }

  // Both receivers' antennas get `scene`; after `buffers` buffers (when given) the receiver
  // is lost.
  void set_sources(const usbemu::SignalChoice& scene,
                   std::optional<uint64_t> buffers = std::nullopt) {
    const auto lost_after = [buffers](usbemu::BulkSource source) -> usbemu::BulkSource {
      if (!buffers) return source;
      return [source, n = *buffers](uint64_t sequence, std::span<uint8_t> buffer) {
        return sequence >= n ? usbemu::BulkCompletion::no_device() : source(sequence, buffer);
      };
    };
    // The classic paced at the rate, so that retunes fall between buffers as on the board.
    classic_dev_->set_bulk_source(
        lost_after(usbemu::signal_source(scene, [this] { return classic_->signal_conditions(); })));
    kestrel_dev_->set_bulk_source(lost_after(kestrel_->samples(usbemu::signal_source(
        scene, [this] { return kestrel_->signal_conditions(); },
        usbemu::SignalPacing::kAsFastAsPossible))));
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
  usbemu::Device* classic_dev_ = nullptr;
  usbemu::Device* kestrel_dev_ = nullptr;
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
  EXPECT_EQ(s.scan_list.front(), 400000000u - 2 * 78125u);  // two bins below the first row
  EXPECT_EQ(s.scan_list[1] - s.scan_list[0], 94u * 78125u);
  EXPECT_GE(s.scan_hops, kHops);
  EXPECT_EQ(s.scan_stops, 1u);
  EXPECT_FALSE(s.scanning);
}

TEST_F(SweepScene, KestrelSplitsALongPlanIntoConsecutiveScanLists) {
  TempDir dir;
  const std::string csv = dir.path("k.csv");
  // 400 MHz to 4.3 GHz: 532 hops, sent as three lists of 177, 177 and 178.
  const RunResult r = sweep({"-d", "kestrel:0", "-f", "400M:4300M", "-1", csv});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<size_t> lists;
  for (const usbemu::KestrelCommand& c : kestrel_->state().commands) {
    if (c.command == usbemu::kestrel_cmd::kScanStart) lists.push_back(c.payload.size() / 8);
  }
  EXPECT_EQ(lists, (std::vector<size_t>{177, 177, 178}));
  const auto lines = read_back({"spectrum", csv, "433920000"});
  EXPECT_EQ(lines.find("rows")->second, std::vector<double>{532});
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
    EXPECT_TRUE(fields == 6 + 94 || line.find(", 6000000000,") != std::string::npos) << line;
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
  // 8960 bins drawn in 2000 columns; the line plot above the heat map, whose height is its
  // minimum (3 sweeps of 4 pixels would be a strip).
  EXPECT_EQ(lines.find("size")->second,
            (std::vector<double>{70 + 2000 + 110, 30 + 160 + 40 + 240 + 50}));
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
               {{"-f", "10M:1G"}, "50 MHz to 6900 MHz"},
               {{"-f", "0x100M:0x200M"}, "START:STOP"},  // decimal only
               {{"-f", "400M:1G", "-w", "0.001"}, "-w must be at least 76.30 Hz"},
               {{"-f", "400M:1G", "-w", "1", "-s", "10M"}, "-w must be at least 38.15 Hz"},
               {{"-f", "400M:1G", "-n", "262145"}, "-n takes a number of samples from 1 to 262144"},
               {{"-f", "400M:1G", "-n", "67108864"}, "-n takes"},
               {{"-f", "400M:1G", "-g", "1000"}, "-g takes a gain in dB from 0 to 95"},
               {{"-f", "400M:1G", "-g", "96"}, "-g takes"}};
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kSweep};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = run(argv);
    EXPECT_EQ(r.status, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("see norva-sweep --help"), std::string::npos) << r.err;
  }
}

// A carrier exactly on a hop's tuned frequency, and 200 Hz, 1 kHz and 3 kHz from it, reads
// at its level on both kinds: the libraries remove DC, and a row that held its hop's tuned
// frequency would lose it. The plan of 400 to 414.96 MHz at 9765.625 Hz bins has two rows of
// 766 bins, each hop tuned two bins below its row: the second hop's tuned frequency is the
// range's one hop centre (the first lies below START). One carrier per run: a strong carrier
// that sits on a classic hop's DC while it streams skews the classic library's lane-scale
// calibration for the hops after it (a receiver property, not the plan's), which would blur
// the readings of further carriers on a loaded machine.
TEST(NorvaSweep, CarriersOnAndBesideAHopCentreReadAtTheirLevel) {
  constexpr double kBin = 9765.625;
  const double centre = 400e6 + (766 - 2) * kBin;
  for (const char* device : {"classic:0", "kestrel:0"}) {
    for (double offset : {0.0, 200.0, 1000.0, 3000.0}) {
      SCOPED_TRACE(std::string(device) + " +" + std::to_string(offset));
      const std::string hz = std::to_string(std::llround(centre + offset));
      TempDir dir;
      const std::string csv = dir.path("c.csv");
      const RunResult r =
          run(under_emu({"--classic", "1", "--kestrel", "1", "--signal", "tones:" + hz + "@-30"},
                        kSweep, {"-d", device, "-f", "400M:414.96M", "-w", "10k", "-1", csv}));
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find("2 hops of 7.480 MHz"), std::string::npos) << r.err;
      const auto lines = read_back({"spectrum", csv, hz});
      const std::vector<double>& p = lines.find("peak")->second;  // tone, frequency, level
      EXPECT_NEAR(p[1], p[0], kBin);
      EXPECT_NEAR(p[2], -30.0, 2.0);
    }
  }
}

// The range's top and foot: every hop tuned inside the receivers' range, the rows ending at
// STOP and never past it.
TEST_F(SweepScene, HopsStayInRangeAndRowsEndAtStop) {
  struct Case {
    const char* device;
    const char* range;
    uint64_t start, stop;
  } cases[] = {{"classic:0", "6.88G:6.9G", 6880000000, 6900000000},
               {"kestrel:0", "6.88G:6.9G", 6880000000, 6900000000},
               {"classic:0", "50M:60M", 50000000, 60000000},
               {"kestrel:0", "50M:60M", 50000000, 60000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " " + c.range);
    TempDir dir;
    const std::string csv = dir.path("r.csv");
    const RunResult r = sweep({"-d", c.device, "-f", c.range, "-1", csv});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = read_back({"spectrum", csv, std::to_string(c.start + 1000000)});
    EXPECT_EQ(lines.find("tiled")->second, std::vector<double>{1});
    const std::vector<double> span = lines.find("span")->second;
    EXPECT_EQ(span[0], static_cast<double>(c.start));
    EXPECT_LE(span[1], static_cast<double>(c.stop));
    EXPECT_GT(span[1], static_cast<double>(c.stop) - kBinHz);
  }
  for (uint64_t hz : kestrel_->state().scan_list) {
    EXPECT_GE(hz, 50000000u);
    EXPECT_LE(hz, 6900000000u);
  }
}

// rtl_power's convention: every row of a sweep carries the sweep's date and time, so that a
// reader grouping rows by their stamp finds whole sweeps. A classic sweep of 48 hops takes
// over a second, so rows stamped as they finish would carry several times. (Half the
// range of the other cases: two sweeps of 96 hops take minutes under the sanitizers.)
TEST_F(SweepScene, EveryRowOfASweepCarriesTheSweepsTime) {
  constexpr size_t kHalfRangeHops = 48;  // 400 to 750 MHz
  TempDir dir;
  const std::string csv = dir.path("t.csv");
  const RunResult r = sweep({"-d", "classic:0", "-f", "400M:750M", "-N", "2", csv});
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream in(csv);
  std::vector<std::vector<std::string>> stamps;  // per sweep, the stamps of its rows
  for (std::string line; std::getline(in, line);) {
    const std::string stamp = line.substr(0, line.find(',', line.find(',') + 1));
    if (line.find(", 400000000,") != std::string::npos) stamps.emplace_back();
    ASSERT_FALSE(stamps.empty()) << line;
    stamps.back().push_back(stamp);
  }
  ASSERT_EQ(stamps.size(), 2u);
  for (const auto& sweep_stamps : stamps) {
    EXPECT_EQ(sweep_stamps.size(), kHalfRangeHops);
    for (const std::string& stamp : sweep_stamps) EXPECT_EQ(stamp, sweep_stamps.front());
  }
}

// A receiver lost mid-run ends it with status 1 and the tools' line, in every mode.
class SweepLost : public SweepScene,
                  public ::testing::WithParamInterface<std::tuple<const char*, const char*>> {};

TEST_P(SweepLost, ExitsOneWithTheToolsText) {
  const auto [device, mode] = GetParam();
  const auto scene = usbemu::parse_signal(kScene);
  ASSERT_TRUE(scene);
  set_sources(*scene, 40);
  std::vector<std::string> args = {"-d", device, "-f", "400M:6000M"};
  if (std::string(mode) == "-e") args.insert(args.end(), {"-e", "600"});
  if (std::string(mode) == "-N") args.insert(args.end(), {"-N", "100000"});
  args.push_back("/dev/null");
  const RunResult r = sweep(args);
  EXPECT_EQ(r.status, 1) << r.err;
  // The stream ends ("the stream ended after N sweeps (error ...)"), or a retune on the
  // classic fails first ("the receiver cannot tune to ... Hz: error ..."): one line either way.
  const size_t hint = r.err.find("; check the receiver's connection and try again\n");
  EXPECT_NE(hint, std::string::npos) << r.err;
  EXPECT_EQ(hint, r.err.rfind("; check the receiver's connection")) << r.err;
}

INSTANTIATE_TEST_SUITE_P(KindsAndModes, SweepLost,
                         ::testing::Combine(::testing::Values("classic:0", "kestrel:0"),
                                            ::testing::Values("-e", "continuous", "-N")),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param)).substr(0, 7) + "_" +
                                  (std::get<1>(p.param)[0] == '-' ? std::get<1>(p.param) + 1
                                                                  : std::get<1>(p.param));
                         });

// A broken output ends a sweep that would run until stopped: at once, one line, status 1.
TEST(NorvaSweep, ABrokenOutputEndsTheRunWithOneLine) {
  struct Case {
    std::string shell;  // runs the sweep ("$@") with its output broken
    const char* says;
  } cases[] = {{"\"$@\" | head -c 100 >/dev/null; exit ${PIPESTATUS[0]}",
                "norva-sweep: cannot write standard output: Broken pipe\n"},
               {"exec \"$@\" /dev/full", "norva-sweep: cannot write /dev/full: No space left"}};
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"/bin/bash", "-c", c.shell, "bash"};
    const auto emu = under_emu({"--kestrel", "1", "--signal", kScene}, kSweep,
                               {"-d", "kestrel:0", "-f", "400M:6000M"});
    argv.insert(argv.end(), emu.begin(), emu.end());
    const RunResult r = run(argv, 60s);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("cannot write"), r.err.rfind("cannot write")) << r.err;
  }
  // A file that can grow no more (a size limit, as a full disk): cut back to whole rows.
  TempDir dir;
  const std::string csv = dir.path("cut.csv");
  std::vector<std::string> argv = {"/bin/bash", "-c", "trap '' XFSZ; ulimit -f 300; exec \"$@\"",
                                   "bash"};
  const auto emu = under_emu({"--kestrel", "1", "--signal", kScene}, kSweep,
                             {"-d", "kestrel:0", "-f", "400M:6000M", csv});
  argv.insert(argv.end(), emu.begin(), emu.end());
  const RunResult r = run(argv, 60s);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("norva-sweep: cannot write " + csv + ": File too large"), std::string::npos)
      << r.err;
  const std::string rows = read_file(csv);
  ASSERT_FALSE(rows.empty());
  EXPECT_LE(rows.size(), 300u * 1024);
  EXPECT_EQ(rows.back(), '\n');
  std::istringstream in(rows);
  for (std::string line; std::getline(in, line);) {
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 5 + 94) << line;
  }
}

// The finest bins and the most samples per hop: SIGTERM still ends the run at once (one
// transfer is about a megabyte, not 256 MB).
TEST(NorvaSweep, SigtermIsHonouredAtTheBounds) {
  Process p(under_emu({"--kestrel", "1", "--signal", kScene}, kSweep,
                      {"-d", "kestrel:0", "-f", "400M:6000M", "-w", "77", "-n", "262144", "-"}));
  ASSERT_TRUE(p.read_out_at_least(100000)) << p.err();
  const auto sent = std::chrono::steady_clock::now();
  p.signal(SIGTERM);
  ASSERT_EQ(p.wait_exit(), 0) << p.err();
  // One second asked for; room here for a busy machine and the sanitizer builds.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 3s);
  EXPECT_NE(p.err().find("stopped by SIGTERM"), std::string::npos) << p.err();
}

// The picture never takes OUTPUT's file, whatever path names it, and nothing is truncated on
// the refusal; a picture path that exists keeps its content when the run fails.
TEST(NorvaSweep, FilesAreCheckedBeforeAnythingIsWritten) {
  TempDir dir;
  const std::string keep = dir.path("keep.csv");
  ASSERT_EQ(symlink(keep.c_str(), dir.path("link.png").c_str()), 0);
  struct Case {
    std::vector<std::string> argv;
  } cases[] = {
      {{kSweep, "-f", "400M:1G", "--png", keep, keep}},
      {{kSweep, "-f", "400M:1G", "--png", dir.path(".") + "/keep.csv", keep}},
      {{kSweep, "-f", "400M:1G", "--png", dir.path("link.png"), keep}},
      {{"/bin/sh", "-c", "exec \"$@\" >>" + keep, "sh", kSweep, "-f", "400M:1G", "--png", keep,
        "-"}},
  };
  for (const Case& c : cases) {
    std::ofstream(keep) << "rows to keep\n";
    const RunResult r = run(c.argv);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("--png names OUTPUT's own file"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(keep), "rows to keep\n");
  }
  // No receiver: the existing picture is untouched, a new one is not left behind.
  std::ofstream(dir.path("old.png")) << "old picture";
  for (const std::string& png : {dir.path("old.png"), dir.path("new.png")}) {
    const RunResult r = run(under_emu({"--classic", "0", "--kestrel", "0"}, kSweep,
                                      {"-f", "400M:1G", "--png", png, dir.path("o.csv")}));
    EXPECT_EQ(r.status, 1) << r.err;
  }
  EXPECT_EQ(read_file(dir.path("old.png")), "old picture");
  EXPECT_NE(access(dir.path("old.png").c_str(), F_OK), -1);
  EXPECT_EQ(access(dir.path("new.png").c_str(), F_OK), -1);
}

}  // namespace
