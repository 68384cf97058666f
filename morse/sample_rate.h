// The sample rates the demodulator hears. The readers that open recordings
// for it refuse the others before any sound is read, in the same words.
#pragma once

#include <stdexcept>

namespace ondravel {

// A sample rate that cannot be heard. what() names it and the rates that can.
class sample_rate_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Recordings at these rates and between are brought to 8 kHz first.
inline constexpr int lowest_sample_rate = 4000;
inline constexpr int highest_sample_rate = 384000;

// Throws sample_rate_error for a rate outside the limits.
void check_sample_rate(int sample_rate);

}  // namespace ondravel
