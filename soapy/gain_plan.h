// How the module spreads an overall gain over the receivers' two gain stages. Gains are the
// receivers' own level steps (LNA 0..3, VGA 0..31), as the libraries take them.
#pragma once

namespace norva::soapy {

struct GainLevels {
  unsigned lna = 0;
  unsigned vga = 0;
};

// The nearest level of a stage for a requested value: rounded, limited to 0..max
// (not-a-number gives 0).
unsigned stage_level(double value, unsigned max);

// An overall gain (0 .. LNA max + VGA max) as stage levels: the LNA first, since gain ahead
// of the mixer sets the noise figure, then the VGA with the rest.
GainLevels split_overall_gain(double gain);

}  // namespace norva::soapy
