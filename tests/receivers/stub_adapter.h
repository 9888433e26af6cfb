// A receiver adapter whose settings all succeed without doing anything: the base of the tests'
// fake receivers, which define how they read and cancel and override what they model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "adapter.h"

namespace layertest {

class StubAdapter : public norva::receivers::Adapter {
 public:
  int board(norva::receivers::BoardStrings&) override { return 0; }
  std::string library_version() const override { return {}; }
  int sample_rates(std::vector<double>&) override { return 0; }
  int set_frequency(double, double&) override { return 0; }
  int set_sample_rate(double, double&) override { return 0; }
  std::vector<double> bandwidths() const override { return {}; }
  int set_bandwidth(double, double&) override { return 0; }
  int bandwidth_after_rate_change(double, double&) override { return 0; }
  int set_lna_level(unsigned) override { return 0; }
  int set_vga_level(unsigned) override { return 0; }
  int set_direct_sampling(unsigned) override { return 0; }
  int set_clock_source(int) override { return 0; }
  std::uint32_t effective_buffer_length(std::uint32_t requested) const override {
    return requested;
  }
  std::size_t firmware_dump_bytes() const override { return 0; }
  int write_firmware(const char*, int) override { return 0; }
  int read_firmware(const char*, int) override { return 0; }
};

}  // namespace layertest
