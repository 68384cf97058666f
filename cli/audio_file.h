// Reading a recording for the Morse demodulator: any format libsndfile
// reads, mixed down to one channel.
#pragma once

#include <istream>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace ondravel {

// A file that is not audio libsndfile can read. what() says so and why.
class audio_file_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A recording read a block at a time, so that memory stays the same however
// long it is.
class recording_reader {
 public:
  // Opens the recording in `file`, a binary stream positioned at its start,
  // which must outlive the reader. Throws audio_file_error when it is not
  // audio libsndfile can read or its sample rate is one the demodulator
  // refuses.
  explicit recording_reader(std::istream& file);
  ~recording_reader();
  recording_reader(const recording_reader&) = delete;
  recording_reader& operator=(const recording_reader&) = delete;

  int sample_rate() const { return sample_rate_; }
  // The next block, one channel, the mean of the file's channels; empty at
  // the end. Throws audio_file_error when the file is damaged.
  std::span<const float> read_block();

 private:
  struct sound;
  std::unique_ptr<sound> sound_;
  int sample_rate_ = 0;
  int channels_ = 0;
  std::vector<float> frames_, mono_;
};

}  // namespace ondravel
