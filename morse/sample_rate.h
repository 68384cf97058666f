// The sample rates the demodulator hears. The readers that open recordings
// for it refuse the others before any sound is read, in the same words.
#pragma once

#include <optional>
#include <string>

namespace ondravel {

// Recordings at these rates and between are brought to 8 kHz first.
inline constexpr int lowest_sample_rate = 4000;
inline constexpr int highest_sample_rate = 384000;

// Nothing for a rate that can be heard; else what to tell the user.
std::optional<std::string> find_sample_rate_fault(int sample_rate);

}  // namespace ondravel
