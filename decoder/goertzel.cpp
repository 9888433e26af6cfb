#include "goertzel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace dialwatch {

double goertzel_coefficient(double freq_hz, double rate_hz) {
  return 2.0 * std::cos(2.0 * std::numbers::pi * freq_hz / rate_hz);
}

namespace {

double finish_power(double s1, double s2, double c, std::size_t n) {
  const double nd = static_cast<double>(n);
  return 2.0 * (s1 * s1 + s2 * s2 - c * s1 * s2) / (nd * nd);
}

}  // namespace

double goertzel_power_coeff(std::span<const float> block, double coeff) {
  double s1 = 0.0;
  double s2 = 0.0;
  for (const float sample : block) {
    const double s = static_cast<double>(sample) + coeff * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return finish_power(s1, s2, coeff, block.size());
}

double goertzel_power(std::span<const float> block, double freq_hz, double rate_hz) {
  return goertzel_power_coeff(block, goertzel_coefficient(freq_hz, rate_hz));
}

namespace {

// W doubles per vector; the compiler maps it onto the registers of the target in use.
template <int W>
struct Vec {
  typedef double type __attribute__((vector_size(W * sizeof(double))));
};

// Runs V vectors of W frequencies each over the whole block, keeping all recurrences in
// registers. Per lane the operations are exactly those of goertzel_power_coeff.
template <int W, int V>
[[gnu::always_inline]] inline void run_group(const double* x, std::size_t n, const double* c,
                                             double* s1_out, double* s2_out) {
  using V_t = typename Vec<W>::type;
  V_t cv[V];
  V_t s1[V];
  V_t s2[V];
  for (int v = 0; v < V; ++v) {
    std::memcpy(&cv[v], c + v * W, sizeof(V_t));
    std::memset(&s1[v], 0, sizeof(V_t));
    std::memset(&s2[v], 0, sizeof(V_t));
  }
  for (std::size_t i = 0; i < n; ++i) {
    const double xi = x[i];  // a scalar operand is broadcast to every lane
    for (int v = 0; v < V; ++v) {
      const V_t s = xi + cv[v] * s1[v] - s2[v];
      s2[v] = s1[v];
      s1[v] = s;
    }
  }
  for (int v = 0; v < V; ++v) {
    std::memcpy(s1_out + v * W, &s1[v], sizeof(V_t));
    std::memcpy(s2_out + v * W, &s2[v], sizeof(V_t));
  }
}

// Lanes handled per call; callers split larger banks.
constexpr std::size_t kMaxLanes = 256;

template <int W, int G>
[[gnu::always_inline]] inline void run_group_of(std::size_t vectors, const double* x, std::size_t n,
                                                const double* c, double* s1, double* s2) {
  switch (vectors) {
#define DIALWATCH_GROUP(k)                                  \
  case k:                                                   \
    if constexpr (k <= G) run_group<W, k>(x, n, c, s1, s2); \
    break;
    // clang-format off
    DIALWATCH_GROUP(1) DIALWATCH_GROUP(2) DIALWATCH_GROUP(3) DIALWATCH_GROUP(4)
    DIALWATCH_GROUP(5) DIALWATCH_GROUP(6) DIALWATCH_GROUP(7) DIALWATCH_GROUP(8)
    DIALWATCH_GROUP(9) DIALWATCH_GROUP(10)
#undef DIALWATCH_GROUP
    default: break;
    // clang-format on
  }
}

// `lanes` is a multiple of W. The vectors are spread evenly over as few groups of at most G
// as possible, so no group is left too small to hide the recurrence's latency.
template <int W, int G>
[[gnu::always_inline]] inline void run_lanes(const double* x, std::size_t n, const double* c,
                                             std::size_t lanes, double* s1, double* s2) {
  static_assert(G <= 10, "run_group_of handles at most 10 vectors");
  const std::size_t vectors = lanes / W;
  const std::size_t groups = (vectors + G - 1) / G;
  std::size_t at = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t size = vectors / groups + (g < vectors % groups ? 1 : 0);
    run_group_of<W, G>(size, x, n, c + at, s1 + at, s2 + at);
    at += size * W;
  }
}

using LanesFn = void (*)(const double*, std::size_t, const double*, std::size_t, double*, double*);

// Group sizes trade independent recurrences (to hide the multiply-add-subtract latency)
// against register pressure; measured best on each instruction set.
void lanes_sse2(const double* x, std::size_t n, const double* c, std::size_t lanes, double* s1,
                double* s2) {
  run_lanes<2, 10>(x, n, c, lanes, s1, s2);
}

#if defined(__x86_64__) || defined(__i386__)
#define DIALWATCH_X86 1
__attribute__((target("avx2"))) void lanes_avx2(const double* x, std::size_t n, const double* c,
                                                std::size_t lanes, double* s1, double* s2) {
  run_lanes<4, 5>(x, n, c, lanes, s1, s2);
}

__attribute__((target("avx512f"))) void lanes_avx512(const double* x, std::size_t n,
                                                     const double* c, std::size_t lanes, double* s1,
                                                     double* s2) {
  run_lanes<8, 10>(x, n, c, lanes, s1, s2);
}
#else
// Elsewhere the plain vectors serve every kernel choice.
void lanes_avx2(const double* x, std::size_t n, const double* c, std::size_t lanes, double* s1,
                double* s2) {
  lanes_sse2(x, n, c, lanes, s1, s2);
}
void lanes_avx512(const double* x, std::size_t n, const double* c, std::size_t lanes, double* s1,
                  double* s2) {
  lanes_sse2(x, n, c, lanes, s1, s2);
}
#endif

BankKernel best_kernel() {
  static const BankKernel best = [] {
#ifdef DIALWATCH_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return BankKernel::avx512;
    if (__builtin_cpu_supports("avx2")) return BankKernel::avx2;
#endif
    return BankKernel::sse2;
  }();
  return best;
}

}  // namespace

bool bank_kernel_supported(BankKernel kernel) {
  switch (kernel) {
    case BankKernel::automatic:
    case BankKernel::sse2: return true;
    case BankKernel::avx2: return best_kernel() != BankKernel::sse2;
    case BankKernel::avx512: return best_kernel() == BankKernel::avx512;
  }
  return false;
}

void goertzel_bank(std::span<const double> block, std::span<const double> coeffs,
                   std::span<double> powers, BankKernel kernel) {
  if (kernel == BankKernel::automatic || !bank_kernel_supported(kernel)) kernel = best_kernel();
  LanesFn fn = lanes_sse2;
  std::size_t width = 2;
  if (kernel == BankKernel::avx2) {
    fn = lanes_avx2;
    width = 4;
  } else if (kernel == BankKernel::avx512) {
    fn = lanes_avx512;
    width = 8;
  }
  alignas(64) double c[kMaxLanes];
  alignas(64) double s1[kMaxLanes];
  alignas(64) double s2[kMaxLanes];
  const std::size_t count = std::min(coeffs.size(), powers.size());
  for (std::size_t base = 0; base < count; base += kMaxLanes) {
    const std::size_t todo = std::min(kMaxLanes, count - base);
    const std::size_t lanes = (todo + width - 1) / width * width;
    std::copy_n(coeffs.data() + base, todo, c);
    std::fill(c + todo, c + lanes, 0.0);  // padding lanes; their results are not used
    fn(block.data(), block.size(), c, lanes, s1, s2);
    for (std::size_t k = 0; k < todo; ++k) {
      powers[base + k] = finish_power(s1[k], s2[k], c[k], block.size());
    }
  }
}

}  // namespace dialwatch
