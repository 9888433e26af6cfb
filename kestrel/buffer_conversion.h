// Conversion of whole kestrel buffers: flag words, exchanged halves and the scan tag around
// the shared conversion kernel (receiver_common/sample_conversion.h).
#pragma once

#include <cstdint>

#include "device_record.h"

namespace norva_sdr {

inline constexpr uint64_t kUnitBytes = 16384;            // 4096 complex samples
inline constexpr uint64_t kChunkBytes = 2 * kUnitBytes;  // the span whose halves may be exchanged

// norva_sdr_convert_buff: calibration (unless direct sampling), then the lanes in the order
// of iq_order.
void convert_stretch(norva_sdr_dev& dev, const void* raw, uint64_t bytes, float* out);

// norva_sdr_calibrate, with the kestrel's smoothing factor.
void calibrate(norva_sdr_dev& dev, const void* raw, uint64_t bytes);

// norva_sdr_convert_all: takes iq_order and the exchanged-halves flag from the first two
// words, handles the scan tag while scanning (it may rewrite the tag's words in raw), then
// converts the buffer, chunk by chunk when its halves are exchanged.
void convert_buffer(norva_sdr_dev& dev, uint8_t* raw, uint64_t bytes, float* out);

// While scanning: sets scan_position from the tag at byte `at` of raw (-1 when there is none)
// and replaces a found tag by the two samples after it.
void take_scan_tag(norva_sdr_dev& dev, uint8_t* raw, uint64_t bytes, uint64_t at);

}  // namespace norva_sdr
