// Reading a recording for the Morse demodulator: any format libsndfile
// reads, mixed down to one channel.
#pragma once

#include <istream>
#include <stdexcept>
#include <vector>

namespace ondravel {

// A file that is not audio libsndfile can read. what() says so and why.
class audio_file_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct recording {
  std::vector<float> samples;  // one channel, the mean of the file's channels
  int sample_rate = 0;
};

// Reads the whole recording from `file`, a binary stream positioned at its
// start. Throws audio_file_error when it is not audio libsndfile can read or
// its sample rate is one demodulate_morse refuses.
recording read_recording(std::istream& file);

}  // namespace ondravel
