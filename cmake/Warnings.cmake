# Project-wide compile rules: warnings on, and the arithmetic evaluated exactly as written
# (no contraction into fused multiply-add, no fast-math), because levels, Goertzel powers and
# sample conversion must equal the plain step-by-step evaluation bit for bit.
add_compile_options(
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  -ffp-contract=off -fno-fast-math)
