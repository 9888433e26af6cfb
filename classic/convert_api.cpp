// Exported conversion and calibration of libnorva; the arithmetic is the shared kernel's.
#include "device_record.h"
#include "sample_conversion.h"
#include "stream_policy.h"

extern "C" {

void norva_rx_convert_samples(norva_dev_t* dev, void* raw, uint64_t bytes, float* out) {
  if (dev == nullptr) return;
  norva::ClassicStreamPolicy::convert(*dev, raw, bytes, out);
}

void norva_rx_calibrate(norva_dev_t* dev, void* raw, uint64_t bytes) {
  if (dev == nullptr) return;
  norva::common::ConversionState state = norva::common::conversion_state_of(*dev);
  norva::common::calibrate(state, raw, bytes, norva::common::kClassicCalibrationFactor);
}

}  // extern "C"
