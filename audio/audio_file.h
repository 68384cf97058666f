// Reading a recording for the Morse demodulator, mixed down to one channel:
// a file in any format libsndfile reads, a stream through a pipe (WAV, FLAC,
// Ogg Vorbis, Ogg Opus), or headerless 16-bit samples.
#pragma once

#include <istream>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "morse/channels.h"
#include "morse/sample_rate.h"

namespace ondravel {

// Audio that cannot be read. what() says so and why.
class audio_file_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Audio that stops part of the way through a sample or a frame: what came
// before it was whole and has been read.
class audio_cut_error : public audio_file_error {
 public:
  using audio_file_error::audio_file_error;
};

// Audio read a block at a time, so that memory stays the same however long
// it is.
class audio_source {
 public:
  virtual ~audio_source() = default;
  virtual int sample_rate() const = 0;
  // The length in seconds when it is known beforehand, else 0.
  virtual double measure_seconds() const { return 0; }
  // The next block, one channel, the mean of the channels; empty at the end.
  // A block holds what has arrived, so a pipe's samples are not held back.
  // Throws audio_file_error when the audio is damaged, audio_cut_error when
  // it ends part of the way through a sample.
  virtual std::span<const float> read_block() = 0;
};

// A recording read by libsndfile, which may seek in it.
class recording_reader : public audio_source {
 public:
  // Opens the recording in `file`, a binary stream positioned at its start,
  // which must outlive the reader. Throws audio_file_error when it is not
  // audio libsndfile can read, sample_rate_error for a rate the demodulator
  // cannot hear.
  explicit recording_reader(std::istream& file);
  ~recording_reader() override;
  recording_reader(const recording_reader&) = delete;
  recording_reader& operator=(const recording_reader&) = delete;

  int sample_rate() const override { return sample_rate_; }
  double measure_seconds() const override;
  // Throws audio_cut_error, after the last whole block, for a WAV, FLAC or
  // Ogg recording that ends before its data does.
  std::span<const float> read_block() override;
  // The recording's date tag as it holds it (a WAV's creation date, an
  // Ogg or FLAC comment's DATE), empty when it has none.
  std::string read_date_tag() const;

 private:
  struct sound;
  std::unique_ptr<sound> sound_;
  int sample_rate_ = 0;
  int channels_ = 0;
  std::unique_ptr<channel_mixer> mixer_;
  std::vector<float> frames_, mono_;
};

// The file name extensions of the recordings this build reads ("wav",
// "flac", "ogg", ...), as its sound file library reports its formats, in
// its order; "opus" with Ogg, and "mp3" only where MPEG audio is read.
std::vector<std::string> list_recording_extensions();

// Audio that arrives through a pipe and cannot be sought in: WAV, FLAC,
// Ogg FLAC, Ogg Vorbis or Ogg Opus, told apart by their first bytes. `in`
// must outlive the source. Throws audio_file_error for anything else,
// saying what a pipe can carry and how to convert the rest, and
// sample_rate_error for a rate the demodulator cannot hear.
std::unique_ptr<audio_source> open_audio_stream(std::istream& in);

// Headerless signed 16-bit little-endian mono samples at `sample_rate` Hz,
// as rtl_fm and `sox -t raw` write them. `byte_count` is the length when it
// is known (a file), else 0.
std::unique_ptr<audio_source> open_raw_audio(std::istream& in, int sample_rate, long long byte_count = 0);

}  // namespace ondravel
