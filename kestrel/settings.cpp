// Tuning, sample rate, bandwidth and gains: one firmware command each. Settings other than
// the frequency and the clock source are remembered, and a repeated value sends nothing.
// The results of the requests are not looked at: the firmware alone decides what is valid.
#include <cmath>
#include <cstring>

#include "device_record.h"
#include "transport.h"

extern "C" {

const double norva30_sample_rates[9] = {50e6, 40e6, 32e6, 25e6, 20e6, 16e6, 12.5e6, 10e6, 8e6};
const double norva40_sample_rates[11] = {64e6, 58e6, 50e6,   40e6, 32e6, 25e6,
                                         20e6, 16e6, 12.5e6, 10e6, 8e6};

}  // extern "C"

namespace norva_sdr {

namespace {

constexpr uint32_t kMaxLnaGain = 3;
constexpr uint32_t kMaxVgaGain = 31;
constexpr double kAutoBandwidthScale = 1024.0;  // ten fractional bits

}  // namespace

}  // namespace norva_sdr

using namespace norva_sdr;

extern "C" {

// The frequency is sent on every call (and remembered in tuned_hz), so a retune always
// reaches the firmware, whatever was sent before.
int norva_sdr_set_frequency(norva_sdr_dev_t* dev, double hz) {
  if (const int rc = check_record(dev); rc != NORVA_SDR_OK) return rc;
  send_command_u64(dev, NORVA_SDR_CMD_FREQUENCY, payload_of(hz));
  dev->tuned_hz = hz;
  return NORVA_SDR_OK;
}

int norva_sdr_set_samplerate(norva_sdr_dev_t* dev, double hz) {
  if (const int rc = check_record(dev); rc != NORVA_SDR_OK) return rc;
  send_command_u64(dev, NORVA_SDR_CMD_SAMPLERATE, payload_of(hz));
  return NORVA_SDR_OK;
}

int norva_sdr_get_samplerates(norva_sdr_dev_t* dev, double* rates, int* count) {
  if (const int rc = check_record(dev); rc != NORVA_SDR_OK) return rc;
  const double* table = nullptr;
  int entries = 0;
  switch (dev->fw_version[0]) {
    case '2':
    case '3':
      table = norva30_sample_rates;
      entries = 9;
      break;
    case '4':
      table = norva40_sample_rates;
      entries = 11;
      break;
    default: return NORVA_SDR_ERR_UNSUPPORTED;
  }
  if (count != nullptr) *count = entries;
  if (rates != nullptr) std::memcpy(rates, table, sizeof(double) * static_cast<size_t>(entries));
  return NORVA_SDR_OK;
}

int norva_sdr_set_bandwidth(norva_sdr_dev_t* dev, double hz) {
  if (const int rc = check_record(dev); rc != NORVA_SDR_OK) return rc;
  // A fixed bandwidth replaces the automatic one: the next automatic setting is always sent.
  dev->auto_bw_factor = 0.0;
  if (hz != dev->bandwidth_hz) {
    send_command_u64(dev, NORVA_SDR_CMD_BANDWIDTH, payload_of(hz));
    dev->bandwidth_hz = hz;
  }
  return NORVA_SDR_OK;
}

int norva_sdr_set_auto_bandwidth(norva_sdr_dev_t* dev, double factor) {
  if (const int rc = check_record(dev); rc != NORVA_SDR_OK) return rc;
  // NaN is no fraction of the sample rate either.
  if (!(factor >= 0.0 && factor <= 1.0)) return NORVA_SDR_ERR_BAD_PARAM;
  if (factor != dev->auto_bw_factor) {
    send_command_u64(dev, NORVA_SDR_CMD_AUTO_BANDWIDTH, payload_of(factor * kAutoBandwidthScale));
    dev->auto_bw_factor = factor;
  }
  return NORVA_SDR_OK;
}

int norva_sdr_set_lna_gain(norva_sdr_dev_t* dev, uint32_t value) {
  if (const int rc = check_record(dev); rc != NORVA_SDR_OK) return rc;
  const auto level = static_cast<int32_t>(value > kMaxLnaGain ? kMaxLnaGain : value);
  if (level != dev->lna_level) {
    send_command(dev, NORVA_SDR_CMD_LNA_GAIN, static_cast<uint16_t>(level));
    dev->lna_level = level;
  }
  return NORVA_SDR_OK;
}

int norva_sdr_set_vga_gain(norva_sdr_dev_t* dev, uint32_t value) {
  if (const int rc = check_record(dev); rc != NORVA_SDR_OK) return rc;
  const auto level = static_cast<int32_t>(value > kMaxVgaGain ? kMaxVgaGain : value);
  if (level != dev->vga_level) {
    send_command(dev, NORVA_SDR_CMD_VGA_GAIN, static_cast<uint16_t>(level));
    dev->vga_level = level;
  }
  return NORVA_SDR_OK;
}

int norva_sdr_set_direct_sampling(norva_sdr_dev_t* dev, uint32_t value) {
  if (const int rc = check_record(dev); rc != NORVA_SDR_OK) return rc;
  // The whole value is remembered, though only its low 16 bits reach the firmware.
  const auto stored = static_cast<int32_t>(value);
  if (stored != dev->direct_sampling) {
    send_command(dev, NORVA_SDR_CMD_DIRECT_SAMPLING, static_cast<uint16_t>(value));
    dev->direct_sampling = stored;
  }
  return NORVA_SDR_OK;
}

int norva_sdr_set_clk_source(norva_sdr_dev_t* dev, int value) {
  if (const int rc = check_record(dev); rc != NORVA_SDR_OK) return rc;
  send_command(dev, NORVA_SDR_CMD_CLK_SOURCE, static_cast<uint16_t>(value));
  return NORVA_SDR_OK;
}

}  // extern "C"
