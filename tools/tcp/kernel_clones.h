// Marks a sample loop to be built for AVX2 and for the baseline, the loader picking what the
// processor has (an ifunc); not under ThreadSanitizer, whose runtime is not up yet when the
// loader runs the picker.
#pragma once

#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define NORVA_TCP_KERNEL_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define NORVA_TCP_KERNEL_CLONES
#endif
