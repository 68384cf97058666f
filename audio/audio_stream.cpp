// Audio through a pipe. libsndfile seeks in the formats a pipe usually
// carries (past a WAV's data to the chunks after it, back to a FLAC's start,
// to an Ogg's end for its length), which a pipe cannot do unless libsndfile
// holds the pipe's descriptor itself, and then the format cannot be told
// first. So they are read here front to back: WAV by hand, FLAC by libFLAC's
// stream decoder, Ogg Vorbis by vorbisfile without seek callbacks, Ogg Opus
// by libogg and libopus.
#ifdef ONDRAVEL_STREAM_CODECS
#include <FLAC/stream_decoder.h>
#include <ogg/ogg.h>
#include <opus_multistream.h>
#include <vorbis/vorbisfile.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "audio/audio_file.h"
#include "morse/channels.h"

namespace ondravel {
namespace {

// This must stay above 65535, the largest frame that a WAV header's 16-bit block size can
// describe: wav_source's buffer has this size and has to hold at least one whole frame, or its
// read_block() could run out of room to read into.
constexpr std::size_t bytes_per_read = 65536;

// Added to the end of refusal messages, so the user learns what would work instead. The two texts
// have to match the formats that open_audio_stream() accepts with and without
// ONDRAVEL_STREAM_CODECS.
const std::string pipe_formats =
#ifdef ONDRAVEL_STREAM_CODECS
    "A pipe can carry WAV, FLAC, Ogg Vorbis or Ogg Opus, or raw 16-bit little-endian mono samples with "
    "--raw RATE. Convert anything else on the way, as in 'ffmpeg -i IN -f wav - | ondravel-decode --audio -' "
    "or 'sox IN -t wav - | ondravel-decode --audio -', or give the file's name to --audio.";
#else
    "This build of ondravel-decode reads only WAV from a pipe, or raw 16-bit little-endian mono samples with "
    "--raw RATE. Convert anything else on the way, as in 'ffmpeg -i IN -f wav - | ondravel-decode --audio -' "
    "or 'sox IN -t wav - | ondravel-decode --audio -', or give the file's name to --audio.";
#endif

// The bytes of a stream as they arrive, after the few that were looked at
// to tell the format. A read returns what one read of the pipe gave rather
// than waiting for a full buffer, so a line is heard as soon as it is sent.
class byte_reader {
 public:
  // Keeps only a reference, so the stream must outlive the reader. Moving a reader takes the
  // peeked bytes and their position along, which is how open_audio_stream() hands a looked-at
  // stream to a source that starts again at byte 0.
  explicit byte_reader(std::istream& in) : in_(in) {}

  // Returns from 1 to `count` bytes, or 0 at the end of the stream. The sources take 0 for the
  // end, so a caller has to ask for at least one byte.
  std::size_t read_some(char* to, std::size_t count) {
    if (count == 0) return 0;
    // Peeked bytes are given out first and are not joined with new ones in the same call: after
    // peek(4), a request for 8 bytes returns 4. Waiting here for the rest could block on a pipe
    // that has nothing more to send yet.
    if (head_used_ < head_.size()) {
      const std::size_t n = std::min(count, head_.size() - head_used_);
      std::memcpy(to, head_.data() + head_used_, n);
      head_used_ += n;
      return n;
    }
    std::streambuf& buffer = *in_.rdbuf();
    // Blocks until at least one byte is there, or the end.
    if (std::streambuf::traits_type::eq_int_type(buffer.sgetc(), std::streambuf::traits_type::eof())) return 0;
    // in_avail() may report 0 or -1 although sgetc() has just found a byte. Asking for at least
    // one keeps such a result from looking like the end of the stream.
    const std::streamsize ready = std::max<std::streamsize>(buffer.in_avail(), 1);
    const std::streamsize got = buffer.sgetn(to, std::min<std::streamsize>(ready, static_cast<std::streamsize>(count)));
    return static_cast<std::size_t>(std::max<std::streamsize>(got, 0));
  }

  // Fewer than `count` bytes only at the end.
  std::size_t read_all(char* to, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
      const std::size_t got = read_some(to + done, count - done);
      if (got == 0) break;
      done += got;
    }
    return done;
  }

  // Reads `count` more bytes into the head, to be read again later.
  std::string_view peek(std::size_t count) {
    const std::size_t had = head_.size();
    head_.resize(had + count);
    std::size_t done = 0;
    while (done < count) {
      std::streamsize got = in_.rdbuf()->sgetn(head_.data() + had + done, static_cast<std::streamsize>(count - done));
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    // Drops the room that was not filled, so a short stream shows up as a short view and not as
    // trailing zero bytes.
    head_.resize(had + done);
    return head_;
  }

 private:
  std::istream& in_;
  std::string head_;
  std::size_t head_used_ = 0;
};

// Starts with the last byte, the most significant: 80 BB 00 00 gives 0x0000BB80, which is 48000.
// `count` is at most 4, the width of the result.
std::uint32_t read_le(const unsigned char* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

// --raw: signed 16-bit little-endian mono.
class raw_source : public audio_source {
 public:
  raw_source(std::istream& in, int sample_rate, long long byte_count)
      : bytes_(in), sample_rate_(sample_rate), byte_count_(byte_count) {
    check_sample_rate(sample_rate);
  }
  int sample_rate() const override { return sample_rate_; }
  // 16000 bytes at 8000 Hz are 8000 samples, or 1 second. A byte count of 0 gives 0, which is how
  // a source says its length is not known.
  double measure_seconds() const override { return static_cast<double>(byte_count_ / 2) / sample_rate_; }

  std::span<const float> read_block() override {
    mono_.clear();
    // A read may bring a single byte, which makes no sample. The loop then reads on, because an
    // empty block would tell the caller that the audio has ended.
    while (mono_.empty()) {
      const std::size_t got = bytes_.read_some(buffer_.data() + carried_, buffer_.size() - carried_);
      total_ += static_cast<long long>(got);
      if (got == 0) {
        if (carried_ != 0) {
          // Cleared before the throw, so a further call finds the plain end and returns an empty
          // block instead of reporting the same half sample again.
          carried_ = 0;
          throw audio_cut_error("The raw stream ends in half a sample: it holds " + std::to_string(total_) +
                                " bytes, an odd number, but its samples are 2 bytes each. The last byte was left "
                                "out; what came before was heard.");
        }
        break;
      }
      const std::size_t have = carried_ + got;
      const auto* bytes = reinterpret_cast<const unsigned char*>(buffer_.data());
      for (std::size_t i = 0; i + 1 < have; i += 2) {
        // The low byte comes first: 00 80 becomes 0x8000, read as -32768, which is scaled to -1.0.
        // The largest value, 32767, stays just below 1.0.
        const auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[i] | bytes[i + 1] << 8));
        mono_.push_back(static_cast<float>(sample) / 32768.0f);
      }
      // An odd byte is the first half of the next sample. It moves to the front of the buffer and
      // the next read goes in behind it: with 5 bytes, two samples are made and the fifth byte is
      // kept.
      carried_ = have % 2;
      if (carried_ != 0) buffer_[0] = buffer_[have - 1];
    }
    return mono_;
  }

 private:
  byte_reader bytes_;
  int sample_rate_;
  long long byte_count_;
  // Bytes received so far, needed only for the message about an odd length.
  long long total_ = 0;
  std::array<char, bytes_per_read> buffer_{};
  std::size_t carried_ = 0;
  std::vector<float> mono_;
};

// RIFF WAVE (and RF64) read from the front: the chunks before the data are
// read and skipped, and the data is taken to the end of the stream when its
// size is left open, as programs writing to a pipe do.
class wav_source : public audio_source {
 public:
  // Reads up to the first byte of sound, so the rate and the sample layout are known once the
  // constructor returns. The loop over the chunks ends only at the data chunk or by throwing.
  explicit wav_source(byte_reader bytes) : bytes_(std::move(bytes)) {
    unsigned char riff[12];
    // The first four bytes were matched by open_audio_stream() before it chose this class. The
    // size in bytes 4 to 7 is not used; the data chunk's own size decides where the sound ends.
    if (bytes_.read_all(reinterpret_cast<char*>(riff), 12) < 12 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
      throw audio_file_error("It begins as a RIFF file does, but it is not a WAV recording.");
    }
    bool have_format = false;
    for (;;) {
      unsigned char chunk[8];
      if (bytes_.read_all(reinterpret_cast<char*>(chunk), 8) < 8) throw_no_data();
      const std::string_view id(reinterpret_cast<const char*>(chunk), 4);
      const std::uint32_t size = read_le(chunk + 4, 4);
      if (id == "data") {
        // Without a format the frame size is unknown, and the stream cannot be rewound to look for
        // a format chunk after the sound.
        if (!have_format) throw audio_file_error("The WAV stream is damaged: no format chunk comes before its sound.");
        // 0 and 0xFFFFFFFF: the size was not known when the header was sent.
        data_left_ = size == 0 || size == 0xFFFFFFFF ? -1 : static_cast<long long>(size);
        break;
      }
      if (id == "fmt ") {
        read_format(size);
        have_format = true;
      } else {
        // Chunks are padded to an even length, so one of 5 bytes takes up 6. The size is widened
        // before the pad byte is added, since 0xFFFFFFFF + 1 would wrap to 0 in 32 bits.
        skip(static_cast<long long>(size) + (size & 1));
      }
    }
  }
  int sample_rate() const override { return sample_rate_; }

  // Returns the whole frames of one read, mixed to one channel. The bytes of an unfinished frame
  // wait at the front of buffer_ for the next read. data_left_ at 0 means the sound is over, and
  // the block is then empty.
  std::span<const float> read_block() override {
    mono_.clear();
    const std::size_t frame_bytes = static_cast<std::size_t>(sample_bytes_) * static_cast<std::size_t>(channels_);
    std::vector<float> frame(static_cast<std::size_t>(channels_));
    while (mono_.empty() && data_left_ != 0) {
      std::size_t want = buffer_.size() - carried_;
      // With a known size, reading stops where the data does, so the chunks that may follow it are
      // not heard as sound. A negative data_left_ sets no such limit.
      if (data_left_ > 0) want = std::min<std::size_t>(want, static_cast<std::size_t>(data_left_));
      const std::size_t got = bytes_.read_some(buffer_.data() + carried_, want);
      if (got == 0) {
        // Both carried_ and data_left_ are reset before either throw, so that the call after a cut
        // returns an empty block. A positive data_left_ means the header promised more bytes than
        // came; otherwise the size was open, and only a partial frame can show a cut.
        const std::size_t left_out = std::exchange(carried_, 0);
        if (std::exchange(data_left_, 0) > 0) {
          throw audio_cut_error("The WAV recording ends before its data does: it was cut short. What came before was heard.");
        }
        if (left_out != 0) {
          throw audio_cut_error("The WAV stream ends in the middle of a sample: its last " + std::to_string(left_out) +
                                (left_out == 1 ? " byte was" : " bytes were") + " left out. What came before was heard.");
        }
        break;
      }
      if (data_left_ > 0) data_left_ -= static_cast<long long>(got);
      const std::size_t have = carried_ + got;
      const auto* bytes = reinterpret_cast<const unsigned char*>(buffer_.data());
      std::size_t at = 0;
      // For 16-bit stereo a frame is 4 bytes: with 10 bytes at hand, two frames are converted and
      // the last 2 bytes are carried over.
      for (; at + frame_bytes <= have; at += frame_bytes) {
        for (int channel = 0; channel < channels_; ++channel) {
          frame[static_cast<std::size_t>(channel)] = convert_sample(bytes + at + static_cast<std::size_t>(channel * sample_bytes_));
        }
        mixer_->push_frames(frame, mono_);
      }
      carried_ = have - at;
      // memmove and not memcpy, because the two ranges may overlap when the frames are large and
      // little has been converted.
      std::memmove(buffer_.data(), buffer_.data() + at, carried_);
    }
    return mono_;
  }

 private:
  [[noreturn]] static void throw_no_data() {
    throw audio_file_error("The WAV stream ends before its sound begins.");
  }
  [[noreturn]] static void throw_damaged_format() {
    throw audio_file_error("The WAV stream is damaged: its format chunk makes no sense.");
  }

  // A pipe cannot seek, so the bytes are read and dropped. buffer_ serves as scratch space, which
  // is possible because this runs only while the header is read, before any sound bytes are
  // carried. The stream ending here means that no sound was reached.
  void skip(long long count) {
    while (count > 0) {
      const std::size_t got = bytes_.read_some(buffer_.data(), static_cast<std::size_t>(std::min<long long>(count, buffer_.size())));
      if (got == 0) throw_no_data();
      count -= static_cast<long long>(got);
    }
  }

  // Fills in the rate, the channels, the mixer and the sample layout that read_block() and
  // convert_sample() depend on. It also takes in the pad byte of an odd-sized chunk, as skip()
  // does for the others.
  void read_format(std::uint32_t size) {
    // 16 bytes hold the fields read below. The upper limit keeps a damaged size from making the
    // vector huge.
    if (size < 16 || size > 1024) throw_damaged_format();
    std::vector<unsigned char> format(size + (size & 1));
    if ( bytes_.read_all(reinterpret_cast<char*>(format.data()), format.size()) < format.size()) {
      throw audio_file_error("The WAV stream ends inside its format chunk, before its sound begins.");
    }
    std::uint32_t tag = read_le(&format[0], 2);
    channels_ = static_cast<int>(read_le(&format[2], 2));
    const std::uint32_t rate = read_le(&format[4], 4);
    const std::uint32_t block_align = read_le(&format[12], 2);
    const int bits = static_cast<int>(read_le(&format[14], 2));
    // WAVE_FORMAT_EXTENSIBLE: the real tag starts its sub-format GUID.
    if (tag == 0xFFFE && size >= 40) tag = read_le(&format[24], 2);
    // The channel count is tested first, as it is the divisor in the remainder here and in the
    // sample size below. Stereo with a block size of 4 gives 2 bytes a sample; a block size of 5
    // cannot be shared evenly and is refused.
    if (channels_ < 1 || block_align == 0 || block_align % static_cast<std::uint32_t>(channels_) != 0) {
      throw_damaged_format();
    }
    // Limited before the cast, so that a rate too large for an int reaches the check as a large
    // number and not as a negative one.
    sample_rate_ = static_cast<int>(std::min<std::uint32_t>(rate, INT32_MAX));
    check_sample_rate(sample_rate_);
    mixer_ = std::make_unique<channel_mixer>(channels_, sample_rate_);
    // Samples are laid out by their container's size; `bits` may be fewer.
    sample_bytes_ = static_cast<int>(block_align / static_cast<std::uint32_t>(channels_));
    floating_ = tag == 3;
    // The container may be wider than the sample, as with 24 bits in 4 bytes, but not narrower.
    const bool pcm = tag == 1 && bits <= sample_bytes_ * 8 && sample_bytes_ >= 1 && sample_bytes_ <= 4;
    const bool floats = tag == 3 && (sample_bytes_ == 4 || sample_bytes_ == 8);
    if (!pcm && !floats) {
      throw audio_file_error("Its WAV samples are of format " + std::to_string(tag) + " with " + std::to_string(bits) +
                             " bits, which cannot come through a pipe: only integer PCM of 8 to 32 bits and 32- or "
                             "64-bit float can. " + pipe_formats);
    }
  }

  // Expects a layout that read_format() has accepted: floats of 4 or 8 bytes, integers of 1 to 4.
  // Floats are put together from little-endian bytes and their bits copied, so the host's own byte
  // order does not matter.
  float convert_sample(const unsigned char* bytes) const {
    if (floating_) {
      if (sample_bytes_ == 4) {
        const std::uint32_t raw = read_le(bytes, 4);
        float value;
        std::memcpy(&value, &raw, 4);
        return value;
      }
      const std::uint64_t raw = read_le(bytes, 4) | static_cast<std::uint64_t>(read_le(bytes + 4, 4)) << 32;
      double value;
      std::memcpy(&value, &raw, 8);
      return static_cast<float>(value);
    }
    if (sample_bytes_ == 1) return (static_cast<float>(bytes[0]) - 128.0f) / 128.0f;  // 8-bit WAV is unsigned
    // Left-aligned in 32 bits, so every width scales alike.
    const auto raw = static_cast<std::int32_t>(read_le(bytes, sample_bytes_) << (32 - 8 * sample_bytes_));
    // A 16-bit 0x4000 was shifted to 0x40000000, or 1073741824, and gives 0.5. The lowest value of
    // any width gives -1.0.
    return static_cast<float>(raw / 2147483648.0);
  }

  byte_reader bytes_;
  int sample_rate_ = 0;
  int channels_ = 0;
  std::unique_ptr<channel_mixer> mixer_;
  int sample_bytes_ = 0;
  bool floating_ = false;
  long long data_left_ = 0;  // negative: to the end of the stream
  std::array<char, bytes_per_read> buffer_{};
  std::size_t carried_ = 0;
  std::vector<float> mono_;
};

#ifdef ONDRAVEL_STREAM_CODECS
// FLAC, native or in Ogg, through libFLAC's stream decoder without seek
// callbacks.
class flac_source : public audio_source {
 public:
  // libFLAC keeps `this` for its callbacks, so the object must stay at one address; that is why
  // copying is deleted. Reading the metadata here already calls read() and metadata(), which set
  // the rate and channels before the mixer is built.
  flac_source(byte_reader bytes, bool in_ogg) : bytes_(std::move(bytes)), decoder_(FLAC__stream_decoder_new()) {
    if (decoder_ == nullptr) throw std::bad_alloc();
    const auto status =
        in_ogg ? FLAC__stream_decoder_init_ogg_stream(decoder_, read, nullptr, nullptr, nullptr, nullptr, write,
                                                      metadata, error, this)
               : FLAC__stream_decoder_init_stream(decoder_, read, nullptr, nullptr, nullptr, nullptr, write, metadata,
                                                  error, this);
    if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
      // The destructor does not run for an object whose constructor throws, so the decoder is
      // deleted by hand.
      FLAC__stream_decoder_delete(decoder_);
      throw audio_file_error("The FLAC stream cannot be read: its decoder cannot be started.");
    }
    if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder_) || sample_rate_ == 0) {
      FLAC__stream_decoder_delete(decoder_);
      throw audio_file_error("The FLAC stream is damaged: it has no stream information" +
                             (fault_.empty() ? "" : " (" + fault_ + ")") + ".");
    }
    check_sample_rate(sample_rate_);
    mixer_ = std::make_unique<channel_mixer>(channels_, sample_rate_);
  }
  ~flac_source() override { FLAC__stream_decoder_delete(decoder_); }
  flac_source(const flac_source&) = delete;
  flac_source& operator=(const flac_source&) = delete;

  int sample_rate() const override { return sample_rate_; }

  // Each step of the decoder handles one metadata block or one frame, and a frame's samples land
  // in mono_ through write(). A step may yield no samples, so the loop goes on until some arrive
  // or the stream ends.
  std::span<const float> read_block() override {
    mono_.clear();
    while (mono_.empty()) {
      if (FLAC__stream_decoder_get_state(decoder_) == FLAC__STREAM_DECODER_END_OF_STREAM) break;
      if (!FLAC__stream_decoder_process_single(decoder_)) {
        throw audio_file_error("The FLAC stream is damaged part of the way through and cannot be read on.");
      }
    }
    // Compared with the stream information's count, which is per channel, so this relies on the
    // mixer giving one sample for each frame of channels. With 36864 decoded of 80000, the
    // recording is reported as cut short; a total of 0 cannot trigger this.
    decoded_ += mono_.size();
    if (mono_.empty() && !reported_) {
      // Once, at the end: the lines heard before it stay.
      reported_ = true;
      if (decoded_ < total_) {
        throw audio_cut_error("The FLAC recording ends before its data does, after " + std::to_string(decoded_) +
                              " of its " + std::to_string(total_) +
                              " samples: it was cut short. What came before was heard.");
      }
      // A fault met on the way does not stop the decoding; it is kept in fault_ and told here.
      // When samples are missing as well, only the count above is reported, because reported_ lets
      // one message through.
      if (!fault_.empty()) throw audio_cut_error("The FLAC stream is damaged: " + fault_ + ". What came before was heard.");
    }
    return mono_;
  }

 private:
  // `*bytes` carries the room in the buffer on the way in and the number of bytes read on the way
  // out. A short read is fine; only 0 means the end.
  static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[], std::size_t* bytes,
                                            void* user) {
    auto& self = *static_cast<flac_source*>(user);
    *bytes = self.bytes_.read_some(reinterpret_cast<char*>(buffer), *bytes);
    return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  }

  static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                              const FLAC__int32* const channels[], void* user) {
    auto& self = *static_cast<flac_source*>(user);
    const unsigned count = frame->header.channels;
    // The mixer is built for a fixed number of channels, so a frame with another number needs a
    // new one before its samples are pushed.
    if (static_cast<int>(count) != self.channels_) {
      self.channels_ = static_cast<int>(count);
      self.mixer_ = std::make_unique<channel_mixer>(self.channels_, self.sample_rate_);
    }
    // For 16 bits this is 1 / 32768, so samples of every depth come out between -1 and 1. libFLAC
    // gives each channel its own array, while the mixer takes the channels interleaved, hence the
    // loop below.
    const float scale = 1.0f / static_cast<float>(1u << (frame->header.bits_per_sample - 1));
    self.frames_.clear();
    for (unsigned i = 0; i < frame->header.blocksize; ++i) {
      for (unsigned channel = 0; channel < count; ++channel) self.frames_.push_back(static_cast<float>(channels[channel][i]) * scale);
    }
    self.mixer_->push_frames(self.frames_, self.mono_);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }

  static void metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* user) {
    if (block->type == FLAC__METADATA_TYPE_STREAMINFO) {
      auto& self = *static_cast<flac_source*>(user);
      self.sample_rate_ = static_cast<int>(block->data.stream_info.sample_rate);
      self.channels_ = static_cast<int>(block->data.stream_info.channels);
      self.total_ = block->data.stream_info.total_samples;  // 0: not known
    }
  }

  // Called by libFLAC while it decodes. It only notes the fault, the latest replacing earlier
  // ones, and leaves it to the constructor or read_block() to throw, so no exception passes
  // through the library's C code.
  static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* user) {
    std::string& fault = static_cast<flac_source*>(user)->fault_;
    switch (status) {
      case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC: fault = "it lost sync, as a frame cut off does"; break;
      case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER: fault = "a frame header is damaged"; break;
      case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH: fault = "a frame fails its checksum"; break;
      default: fault = "a frame cannot be read";
    }
  }

  byte_reader bytes_;
  FLAC__StreamDecoder* decoder_;
  int sample_rate_ = 0;
  int channels_ = 0;
  std::unique_ptr<channel_mixer> mixer_;
  std::uint64_t total_ = 0, decoded_ = 0;
  bool reported_ = false;
  std::string fault_;
  std::vector<float> frames_, mono_;
};

// Ogg Vorbis through vorbisfile, which reads a stream it cannot seek in
// when it is given no seek callback.
class vorbis_source : public audio_source {
 public:
  // vorbisfile gets `this` as its data source, so the object has to stay where it is. With no seek
  // and tell callbacks it reads only forward, starting with the bytes that were peeked at.
  explicit vorbis_source(byte_reader bytes) : bytes_(std::move(bytes)) {
    const ov_callbacks callbacks{read, nullptr, nullptr, nullptr};
    if (const int status = ov_open_callbacks(this, &file_, nullptr, 0, callbacks); status != 0) {
      throw audio_file_error("The Ogg Vorbis stream cannot be read: " + describe(status) + ".");
    }
    const vorbis_info* info = ov_info(&file_, -1);
    sample_rate_ = static_cast<int>(info->rate);
    channels_ = info->channels;
    try {
      check_sample_rate(sample_rate_);
      mixer_ = std::make_unique<channel_mixer>(channels_, sample_rate_);
    } catch (...) {
      // file_ is open by now, but the destructor will not run if the constructor throws, so it is
      // cleared here.
      ov_clear(&file_);
      throw;
    }
  }
  ~vorbis_source() override { ov_clear(&file_); }
  vorbis_source(const vorbis_source&) = delete;
  vorbis_source& operator=(const vorbis_source&) = delete;

  int sample_rate() const override { return sample_rate_; }

  std::span<const float> read_block() override {
    mono_.clear();
    while (mono_.empty()) {
      float** pcm = nullptr;
      int link = 0;
      // The samples belong to vorbisfile, one array for each channel. They are interleaved into
      // frames_ for the mixer before the next call can replace them.
      const long frames = ov_read_float(&file_, &pcm, 4096, &link);
      if (frames == 0) break;
      if (frames == OV_HOLE) continue;  // a page lost or damaged: the stream goes on after it
      if (frames < 0) throw audio_file_error("The Ogg Vorbis stream cannot be read: " + describe(static_cast<int>(frames)) + ".");
      const vorbis_info* info = ov_info(&file_, -1);
      // The rate was given to the caller and to the mixer at the start, so a link with another one
      // would be heard at the wrong speed and pitch.
      if (info->rate != sample_rate_) {
        throw audio_file_error("The Ogg Vorbis stream changes its sample rate from " + std::to_string(sample_rate_) +
                               " to " + std::to_string(info->rate) + " Hz part of the way through, which cannot be heard.");
      }
      // A chained stream may change its channels from one link to the next.
      if (info->channels != channels_) {
        channels_ = info->channels;
        mixer_ = std::make_unique<channel_mixer>(channels_, sample_rate_);
      }
      frames_.clear();
      for (long i = 0; i < frames; ++i) {
        for (int channel = 0; channel < channels_; ++channel) frames_.push_back(pcm[channel][i]);
      }
      mixer_->push_frames(frames_, mono_);
    }
    return mono_;
  }

 private:
  static std::string describe(int status) {
    switch (status) {
      case OV_ENOTVORBIS: return "it holds no Vorbis audio";
      case OV_EVERSION: return "its Vorbis version is not known";
      case OV_EBADHEADER: return "its Vorbis header is damaged";
      case OV_EBADLINK: return "a link of the stream is damaged";
      default: return "it is damaged";
    }
  }

  // Follows fread: the result is a number of items, not of bytes, and 0 stands for the end.
  static std::size_t read(void* to, std::size_t size, std::size_t count, void* user) {
    return static_cast<vorbis_source*>(user)->bytes_.read_some(static_cast<char*>(to), size * count) / size;
  }

  byte_reader bytes_;
  OggVorbis_File file_{};
  int sample_rate_ = 0;
  int channels_ = 0;
  std::unique_ptr<channel_mixer> mixer_;
  std::vector<float> frames_, mono_;
};

// Ogg Opus: pages by libogg, packets by libopus at 48 kHz. The first
// logical stream is read; any other multiplexed with it is passed over.
class opus_source : public audio_source {
 public:
  // release() undoes whatever was set up before a failure, since the destructor does not run when
  // the constructor throws.
  explicit opus_source(byte_reader bytes) : bytes_(std::move(bytes)) {
    ogg_sync_init(&sync_);
    try {
      read_header();
    } catch (...) {
      release();
      throw;
    }
  }
  ~opus_source() override { release(); }
  opus_source(const opus_source&) = delete;
  opus_source& operator=(const opus_source&) = delete;

  int sample_rate() const override { return 48000; }

  // Decodes packets until one leaves samples after the pre-skip. With 3840 samples to skip and
  // packets of 960, the first four give nothing and the loop goes on, as an empty block would mean
  // the end.
  std::span<const float> read_block() override {
    mono_.clear();
    ogg_packet packet;
    while (mono_.empty() && next_packet(packet)) {
      // 120 ms is the longest an Opus packet can hold.
      const int frames = opus_multistream_decode_float(decoder_, packet.packet, static_cast<opus_int32>(packet.bytes),
                                                       pcm_.data(), 5760, 0);
      if (frames < 0) {
        throw audio_file_error("The Ogg Opus stream is damaged part of the way through and cannot be read on.");
      }
      for (int i = 0; i < frames; ++i) {
        // The encoder's look-ahead, counted in the header, is not audio.
        if (pre_skip_ > 0) {
          --pre_skip_;
          continue;
        }
        mixer_->push_frames(std::span(pcm_).subspan(static_cast<std::size_t>(i * channels_), static_cast<std::size_t>(channels_)), mono_);
      }
    }
    // The header's gain is the same for all channels, so it is applied once to the mixed samples.
    for (float& sample : mono_) sample *= gain_;
    return mono_;
  }

 private:
  // Works at any stage of the setup: the decoder and the stream are freed only if they exist, and
  // both are marked as gone afterwards.
  void release() {
    if (decoder_ != nullptr) opus_multistream_decoder_destroy(decoder_);
    decoder_ = nullptr;
    if (have_stream_) ogg_stream_clear(&stream_);
    have_stream_ = false;
    ogg_sync_clear(&sync_);
  }

  // The next packet of the stream; false at its end.
  bool next_packet(ogg_packet& packet) {
    for (;;) {
      if (have_stream_ && ogg_stream_packetout(&stream_, &packet) == 1) return true;
      ogg_page page;
      while (ogg_sync_pageout(&sync_, &page) != 1) {
        char* buffer = ogg_sync_buffer(&sync_, static_cast<long>(bytes_per_read));
        const std::size_t got = bytes_.read_some(buffer, bytes_per_read);
        if (got == 0) return false;
        ogg_sync_wrote(&sync_, static_cast<long>(got));
      }
      if (!have_stream_) {
        // The first page's serial number decides which logical stream is followed.
        ogg_stream_init(&stream_, ogg_page_serialno(&page));
        have_stream_ = true;
      }
      ogg_stream_pagein(&stream_, &page);  // refuses another stream's pages
    }
  }

  void read_header() {
    ogg_packet packet;
    // The length is tested before the content, as the fixed part of the header is 19 bytes and all
    // of it is read below.
    if (!next_packet(packet) || packet.bytes < 19 || std::memcmp(packet.packet, "OpusHead", 8) != 0) {
      throw audio_file_error("The Ogg Opus stream is damaged: its first packet is not an Opus header.");
    }
    const unsigned char* head = packet.packet;
    channels_ = head[9];
    pre_skip_ = static_cast<int>(read_le(head + 10, 2));
    // The gain is a signed number of 1/256 decibels: 1536 is 6 dB, and 10 to the power 1536 / 5120
    // is about 2.0.
    gain_ = static_cast<float>(std::pow(10.0, static_cast<std::int16_t>(read_le(head + 16, 2)) / (20.0 * 256.0)));
    int streams = 1;
    int coupled = channels_ > 1 ? 1 : 0;
    std::array<unsigned char, 255> mapping{0, 1};
    // Mapping family 0 has no table and covers mono and stereo in one stream, which the defaults
    // above describe. Other families list the streams, the coupled ones and one mapping byte per
    // channel from byte 21. The channel count is a single byte, so at most 255 entries are copied
    // and they fit.
    if (head[18] != 0) {
      if (packet.bytes < 21 + channels_) throw_damaged_header();
      streams = head[19];
      coupled = head[20];
      std::memcpy(mapping.data(), head + 21, static_cast<std::size_t>(channels_));
    } else if (channels_ > 2) {
      throw_damaged_header();
    }
    if (channels_ < 1) throw_damaged_header();
    mixer_ = std::make_unique<channel_mixer>(channels_, 48000);
    int status = OPUS_OK;
    decoder_ = opus_multistream_decoder_create(48000, channels_, streams, coupled, mapping.data(), &status);
    if (status != OPUS_OK) throw_damaged_header();
    pcm_.resize(static_cast<std::size_t>(5760 * channels_));
    // The comment header comes next, over one page or more.
    if (!next_packet(packet)) throw audio_file_error("The Ogg Opus stream ends before its sound begins.");
  }

  [[noreturn]] static void throw_damaged_header() {
    throw audio_file_error("The Ogg Opus stream's header is damaged.");
  }

  byte_reader bytes_;
  ogg_sync_state sync_{};
  ogg_stream_state stream_{};
  bool have_stream_ = false;
  OpusMSDecoder* decoder_ = nullptr;
  int channels_ = 0;
  std::unique_ptr<channel_mixer> mixer_;
  int pre_skip_ = 0;
  float gain_ = 1;
  std::vector<float> pcm_;
  std::vector<float> mono_;
};
#endif

}  // namespace

std::unique_ptr<audio_source> open_audio_stream(std::istream& in) {
  byte_reader bytes(in);
  // The view is not used after the next peek(), which may move the bytes it points to. As the
  // peeked bytes stay in the reader, the chosen source reads the stream from its first byte.
  const std::string_view magic = bytes.peek(4);
  if (magic.empty()) throw audio_file_error("Nothing came through the pipe: the stream is empty.");
  if (magic == "RIFF" || magic == "RF64") return std::make_unique<wav_source>(std::move(bytes));
#ifdef ONDRAVEL_STREAM_CODECS
  if (magic == "fLaC") return std::make_unique<flac_source>(std::move(bytes), false);
  if (magic == "OggS") {
    // The first page's header, its segment table, then the first packet
    // names the codec.
    std::string_view head = bytes.peek(23);
    // Byte 26 counts the entries of the segment table. With one entry, 9 more bytes are read, 36
    // in all, and the packet's first 8 start at byte 28; 8 is the length of the longest name
    // tested, OpusHead.
    if (head.size() == 27) head = bytes.peek(static_cast<unsigned char>(head[26]) + 8u);
    const std::string_view packet = head.size() > 27 ? head.substr(27 + static_cast<unsigned char>(head[26])) : "";
    if (packet.starts_with("\x01vorbis")) return std::make_unique<vorbis_source>(std::move(bytes));
    if (packet.starts_with("OpusHead")) return std::make_unique<opus_source>(std::move(bytes));
    if (packet.starts_with("\x7F" "FLAC")) return std::make_unique<flac_source>(std::move(bytes), true);
    throw audio_file_error("This Ogg stream holds neither Vorbis, Opus nor FLAC. " + pipe_formats);
  }
#endif
  throw audio_file_error("It is not a recording that can come through a pipe. " + pipe_formats);
}

std::unique_ptr<audio_source> open_raw_audio(std::istream& in, int sample_rate, long long byte_count) {
  return std::make_unique<raw_source>(in, sample_rate, byte_count);
}

}  // namespace ondravel
