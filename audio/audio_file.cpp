#include "audio/audio_file.h"

#include <sndfile.h>

#include <algorithm>
#include <memory>
#include <string>

#include "morse/demodulate.h"

namespace ondravel {
namespace {

// libsndfile reads through these, so a path in any script opens the same way
// on every platform: the caller opens the stream.
sf_count_t get_length(void* user) {
  auto& file = *static_cast<std::istream*>(user);
  file.clear();
  const auto here = file.tellg();
  file.seekg(0, std::ios::end);
  const auto end = file.tellg();
  file.seekg(here);
  return static_cast<sf_count_t>(end);
}

sf_count_t seek(sf_count_t offset, int whence, void* user) {
  auto& file = *static_cast<std::istream*>(user);
  file.clear();
  const auto direction = whence == SEEK_SET ? std::ios::beg : whence == SEEK_CUR ? std::ios::cur : std::ios::end;
  file.seekg(offset, direction);
  return file ? static_cast<sf_count_t>(file.tellg()) : -1;
}

sf_count_t read(void* buffer, sf_count_t count, void* user) {
  auto& file = *static_cast<std::istream*>(user);
  file.read(static_cast<char*>(buffer), static_cast<std::streamsize>(count));
  return static_cast<sf_count_t>(file.gcount());
}

sf_count_t write(const void*, sf_count_t, void*) { return 0; }

sf_count_t tell(void* user) {
  auto& file = *static_cast<std::istream*>(user);
  file.clear();
  return static_cast<sf_count_t>(file.tellg());
}

struct sndfile_close {
  void operator()(SNDFILE* sound) const { sf_close(sound); }
};

constexpr sf_count_t frames_per_block = 16384;

// Whether an Ogg file ends as an Ogg stream does: with a whole page marked
// as the last. libsndfile reads a cut one as a shorter whole one. The
// file's position is left where it was.
bool ends_with_last_page(std::istream& file) {
  file.clear();
  const auto here = file.tellg();
  file.seekg(0, std::ios::end);
  const auto size = static_cast<long long>(file.tellg());
  // A page holds at most 27 + 255 + 255 * 255 bytes.
  const long long tail_size = std::min<long long>(size, 27 + 255 + 255 * 255);
  std::string tail(static_cast<std::size_t>(tail_size), '\0');
  file.seekg(size - tail_size);
  file.read(tail.data(), tail_size);
  file.clear();
  file.seekg(here);
  for (std::size_t from = tail.size(); from > 0;) {
    const std::size_t at = tail.rfind("OggS", from - 1);
    if (at == std::string::npos) break;
    from = at;
    if (at + 27 > tail.size() || tail[at + 4] != 0) continue;
    const auto segments = static_cast<unsigned char>(tail[at + 26]);
    if (at + 27 + segments > tail.size()) continue;
    std::size_t length = 27 + segments;
    for (std::size_t k = 0; k < segments; ++k) length += static_cast<unsigned char>(tail[at + 27 + k]);
    // The last page found must reach the end exactly and say it is the last.
    return at + length == tail.size() && (static_cast<unsigned char>(tail[at + 5]) & 0x04) != 0;
  }
  return false;
}

}  // namespace

struct recording_reader::sound {
  SF_VIRTUAL_IO io{get_length, seek, read, write, tell};
  SF_INFO info{};
  std::unique_ptr<SNDFILE, sndfile_close> file;
  bool cut = false;  // an Ogg stream without its last page
};

recording_reader::recording_reader(std::istream& file) : sound_(std::make_unique<sound>()) {
  sound_->file.reset(sf_open_virtual(&sound_->io, SFM_READ, &sound_->info, &file));
  if (!sound_->file) throw audio_file_error(std::string("not an audio file: ") + sf_strerror(nullptr));
  const SF_INFO& info = sound_->info;
  if (info.channels < 1 || info.samplerate < 1) throw audio_file_error("not an audio file: no channels");
  // Before the samples are read: a rate the demodulator refuses makes the
  // file one that cannot be read.
  check_sample_rate(info.samplerate);
  sample_rate_ = info.samplerate;
  channels_ = info.channels;
  sound_->cut = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG && !ends_with_last_page(file);
  frames_.resize(static_cast<std::size_t>(frames_per_block) * static_cast<std::size_t>(channels_));
}

recording_reader::~recording_reader() = default;

double recording_reader::measure_seconds() const {
  const sf_count_t frames = sound_->info.frames;
  // libsndfile says SF_COUNT_MAX when it does not know.
  if (frames <= 0 || frames == SF_COUNT_MAX) return 0;
  return static_cast<double>(frames) / sample_rate_;
}

std::span<const float> recording_reader::read_block() {
  const sf_count_t got = sf_readf_float(sound_->file.get(), frames_.data(), frames_per_block);
  if (got <= 0 && sf_error(sound_->file.get()) != SF_ERR_NO_ERROR) {
    throw audio_file_error(std::string("cannot read the audio: ") + sf_strerror(sound_->file.get()));
  }
  if (got <= 0 && sound_->cut) {
    sound_->cut = false;
    throw audio_cut_error("The Ogg recording ends without its last page: it was cut short. What came before was heard.");
  }
  mono_.resize(static_cast<std::size_t>(std::max<sf_count_t>(got, 0)));
  for (std::size_t frame = 0; frame < mono_.size(); ++frame) {
    float sum = 0;
    for (int channel = 0; channel < channels_; ++channel) sum += frames_[frame * channels_ + channel];
    mono_[frame] = sum / static_cast<float>(channels_);
  }
  return mono_;
}

void check_sample_rate(int sample_rate) {
  if (sample_rate < lowest_sample_rate || sample_rate > highest_sample_rate) {
    throw audio_file_error("cannot read a recording at " + std::to_string(sample_rate) + " Hz; only " +
                           std::to_string(lowest_sample_rate) + " to " + std::to_string(highest_sample_rate) +
                           " Hz");
  }
}

}  // namespace ondravel
