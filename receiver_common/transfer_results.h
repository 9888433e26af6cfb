// Embedded builds only: the first control transfer that failed on each thread, kept until the
// front end takes it (norva_embedded_take_transfer_failure, norva_sdr_embedded_take_transfer_
// failure). The libraries' setters report success whatever their transfers gave; a front end
// built on the embedded variants learns of a setting the receiver did not take, or of a lost
// receiver, from this. The shared libraries are compiled without any of it.
#pragma once

#ifdef NORVA_EMBEDDED

#include <utility>

namespace norva::common {
// Internal to the one file of each library that includes this (its transport.cpp): both
// embedded builds link into one program, each with its own.
namespace {

thread_local int first_transfer_failure = 0;

// A libusb_control_transfer result, passed through; a failure is noted when it is the first.
inline int noted_transfer(int result) {
  if (result < 0 && first_transfer_failure == 0) first_transfer_failure = result;
  return result;
}

// The libusb code of the first transfer that failed on this thread since the last take; 0.
inline int take_transfer_failure() { return std::exchange(first_transfer_failure, 0); }

}  // namespace
}  // namespace norva::common

#define NORVA_NOTED_TRANSFER(result) norva::common::noted_transfer(result)

#else

#define NORVA_NOTED_TRANSFER(result) (result)

#endif
