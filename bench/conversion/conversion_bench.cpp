// Throughput of norva_rx_convert_samples on 1 MiB buffers (262144 complex samples, the
// default transfer), printed beside the serial bound of the same machine: a bare loop that
// only runs the DC-estimate recurrence over the same buffer (each estimate depends on the
// previous one, so no conversion can be faster than this chain), and beside the receiver's
// highest rate, 80 MS/s. Also shows the plain reference kernel for comparison.
//
// The record is a real libnorva record, filled as open leaves it; the call goes through the
// shared library's exported entry point, as a host's would.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "device_record.h"
#include "norva.h"
#include "sample_conversion.h"

namespace {

constexpr uint64_t kBufferBytes = 1u << 20;
constexpr uint64_t kSamples = kBufferBytes / 4;
constexpr double kReceiverRate = 80e6;

// The serial bound: per complex sample, mask both words, make them floats and advance the two
// estimates; nothing else.
__attribute__((noinline)) void bare_recurrence(const uint16_t *words, uint64_t samples,
                                               float *dc) {
    float dc0 = dc[0];
    float dc1 = dc[1];
    for (uint64_t i = 0; i < samples; ++i) {
        const float x0 = static_cast<float>(words[2 * i] & 0x3FFF);
        const float x1 = static_cast<float>(words[2 * i + 1] & 0x3FFF);
        dc0 = dc0 + norva::common::kDcFactor * (x0 - dc0);
        dc1 = dc1 + norva::common::kDcFactor * (x1 - dc1);
    }
    dc[0] = dc0;
    dc[1] = dc1;
}

template <class F>
double samples_per_second(F &&run) {
    using clock = std::chrono::steady_clock;
    for (int i = 0; i < 5; ++i) run();  // warm caches and clocks
    double best = 1e30;
    for (int round = 0; round < 7; ++round) {
        constexpr int kReps = 20;
        const auto t0 = clock::now();
        for (int i = 0; i < kReps; ++i) run();
        const double s = std::chrono::duration<double>(clock::now() - t0).count() / kReps;
        best = std::min(best, s);
    }
    return static_cast<double>(kSamples) / best;
}

void fill_signal(std::vector<uint16_t> &words) {
    uint32_t noise = 1;
    for (size_t i = 0; i < words.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double phase = 0.013 * static_cast<double>(i / 2);
        const double amp = i % 2 == 0 ? 3000.0 : 2700.0;
        const double v = 8192.0 + amp * std::sin(phase + (i % 2 == 0 ? 0.0 : 1.5707963)) +
                         static_cast<double>(noise >> 24) - 128.0;
        words[i] = static_cast<uint16_t>(std::clamp(v, 0.0, 16383.0));
    }
}

void open_state(norva_dev &dev) {
    dev.dc_estimate[0] = dev.dc_estimate[1] = 8192.0f;
    dev.amplitude_average[0] = dev.amplitude_average[1] = 0.0f;
    dev.lane_scale[0] = dev.lane_scale[1] = norva::common::kFullScale;
    dev.iq_order = 1;
}

}  // namespace

int main() {
    std::vector<uint16_t> words(kBufferBytes / 2);
    fill_signal(words);
    std::vector<float> out(kSamples * 2);

    auto *dev = new norva_dev{};
    open_state(*dev);
    float dc[2] = {8192.0f, 8192.0f};
    norva_dev ref_dev{};
    open_state(ref_dev);

    const double bare = samples_per_second([&] { bare_recurrence(words.data(), kSamples, dc); });
    const double fast = samples_per_second(
        [&] { norva_rx_convert_samples(dev, words.data(), kBufferBytes, out.data()); });
    const double plain = samples_per_second([&] {
        norva::common::ConversionState s = norva::common::conversion_state_of(ref_dev);
        norva::common::reference::convert(s, words.data(), kBufferBytes, out.data(),
                                          norva::common::kClassicCalibrationFactor);
    });

    std::printf("conversion of 1 MiB buffers (262144 complex samples), single thread\n");
    std::printf("  %-44s %10s %12s %12s\n", "", "MS/s", "of bound", "x 80 MS/s");
    auto row = [&](const char *name, double rate) {
        std::printf("  %-44s %10.1f %11.1f%% %12.2f\n", name, rate / 1e6, 100.0 * rate / bare,
                    rate / kReceiverRate);
    };
    row("bare DC-estimate recurrence loop (bound)", bare);
    row("norva_rx_convert_samples", fast);
    row("plain reference kernel", plain);
    row("receiver's highest rate", kReceiverRate);
    std::printf("goal: norva_rx_convert_samples >= 90%% of the bound: %s\n",
                fast >= 0.9 * bare ? "met" : "NOT met");
    // Keep the results observable.
    std::printf("(checksum %.3f %.3f)\n", static_cast<double>(dc[0] + out[12345]),
                static_cast<double>(dev->dc_estimate[0]));
    delete dev;
    return 0;
}
