#include "audio/audio_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "morse/sample_rate.h"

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

std::uint64_t read_le(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

// Whether a WAV file's data chunk says it holds more bytes than follow it.
// libsndfile reads such a file as a shorter whole one. The file's position
// is left where it was.
bool wav_data_runs_past_end(std::istream& file) {
  file.clear();
  const auto here = file.tellg();
  file.seekg(0, std::ios::end);
  const auto size = static_cast<std::uint64_t>(static_cast<long long>(file.tellg()));
  file.seekg(0);
  bool past_end = false;
  unsigned char riff[12];
  if (file.read(reinterpret_cast<char*>(riff), 12) && std::memcmp(riff + 8, "WAVE", 4) == 0) {
    const bool rf64 = std::memcmp(riff, "RF64", 4) == 0;
    std::uint64_t at = 12, rf64_data = 0;
    unsigned char chunk[16];
    while (file.seekg(static_cast<std::streamoff>(at)) && file.read(reinterpret_cast<char*>(chunk), 8)) {
      const std::string_view id(reinterpret_cast<const char*>(chunk), 4);
      const std::uint64_t length = read_le(chunk + 4, 4);
      // RF64 gives the data's size in its ds64 chunk, after the RIFF size.
      if (id == "ds64" && file.read(reinterpret_cast<char*>(chunk + 8), 8) && file.read(reinterpret_cast<char*>(chunk), 8)) {
        rf64_data = read_le(chunk, 8);
      }
      if (id == "data") {
        const std::uint64_t data = rf64 && length == 0xFFFFFFFF ? rf64_data : length;
        // 0 and 0xFFFFFFFF: the size was not known when the header was written.
        past_end = data != 0 && (rf64 || data != 0xFFFFFFFF) && at + 8 + data > size;
        break;
      }
      at += 8 + length + (length & 1);
    }
  }
  file.clear();
  file.seekg(here);
  return past_end;
}

// What a file that libsndfile cannot open looks like, for the message: the
// format its first bytes name with its article, if any. The position is
// left where it was.
std::string name_format(std::istream& file) {
  file.clear();
  const auto here = file.tellg();
  file.seekg(0);
  char magic[12] = {};
  file.read(magic, sizeof magic);
  file.clear();
  file.seekg(here);
  const std::string_view head(magic, sizeof magic);
  if ((head.starts_with("RIFF") || head.starts_with("RF64")) && head.substr(8) == "WAVE") return "a WAV";
  if (head.starts_with("fLaC")) return "a FLAC";
  if (head.starts_with("OggS")) return "an Ogg";
  return "";
}

}  // namespace

struct recording_reader::sound {
  SF_VIRTUAL_IO io{get_length, seek, read, write, tell};
  SF_INFO info{};
  std::unique_ptr<SNDFILE, sndfile_close> file;
  sf_count_t frames_read = 0;
  // Why the recording ends before its data does, once its last whole block
  // is read; empty when it does not.
  std::string cut;
  // A FLAC recording's stream information counts its samples; fewer are
  // found in one cut short.
  bool count_frames = false;
};

recording_reader::recording_reader(std::istream& file) : sound_(std::make_unique<sound>()) {
  sound_->file.reset(sf_open_virtual(&sound_->io, SFM_READ, &sound_->info, &file));
  const SF_INFO& info = sound_->info;
  if (!sound_->file || info.channels < 1 || info.samplerate < 1) {
    const std::string format = name_format(file);
    if (!format.empty()) {
      throw audio_file_error("It begins as " + format + " recording does, but cannot be read: it is damaged, or its "
                             "sound is coded in a way this program does not read.");
    }
    throw audio_file_error("It is not a recording in a format this program reads.");
  }
  // Before the samples are read: a rate the demodulator refuses makes the
  // file one that cannot be read.
  check_sample_rate(info.samplerate);
  sample_rate_ = info.samplerate;
  channels_ = info.channels;
  const int type = info.format & SF_FORMAT_TYPEMASK;
  if (type == SF_FORMAT_OGG && !ends_with_last_page(file)) {
    sound_->cut = "The Ogg recording ends without its last page: it was cut short. What came before was heard.";
  } else if ((type == SF_FORMAT_WAV || type == SF_FORMAT_WAVEX || type == SF_FORMAT_RF64) && wav_data_runs_past_end(file)) {
    sound_->cut = "The WAV recording ends before its data does: it was cut short. What came before was heard.";
  }
  sound_->count_frames = type == SF_FORMAT_FLAC && info.frames > 0 && info.frames != SF_COUNT_MAX;
  frames_.resize(static_cast<std::size_t>(frames_per_block) * static_cast<std::size_t>(channels_));
  mixer_ = std::make_unique<channel_mixer>(channels_, sample_rate_);
}

std::string recording_reader::read_date_tag() const {
  const char* date = sf_get_string(sound_->file.get(), SF_STR_DATE);
  return date != nullptr ? date : "";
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
  if (got <= 0 && sound_->count_frames && sound_->frames_read < sound_->info.frames) {
    sound_->count_frames = false;
    sound_->cut = "The FLAC recording ends before its data does, after " + std::to_string(sound_->frames_read) + " of its " +
                  std::to_string(sound_->info.frames) + " samples: it was cut short. What came before was heard.";
  }
  if (got <= 0 && !sound_->cut.empty()) throw audio_cut_error(std::exchange(sound_->cut, {}));
  if (got <= 0 && sf_error(sound_->file.get()) != SF_ERR_NO_ERROR) {
    throw audio_file_error("Part of the recording is damaged and cannot be read.");
  }
  sound_->frames_read += std::max<sf_count_t>(got, 0);
  mono_.clear();
  mixer_->push_frames(std::span(frames_).first(static_cast<std::size_t>(std::max<sf_count_t>(got, 0)) * static_cast<std::size_t>(channels_)), mono_);
  return mono_;
}

std::vector<std::string> list_recording_extensions() {
  std::vector<std::string> extensions;
  const auto add = [&](std::string extension) {
    if (!extension.empty() && std::find(extensions.begin(), extensions.end(), extension) == extensions.end()) {
      extensions.push_back(std::move(extension));
    }
  };
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  for (int k = 0; k < count; ++k) {
    SF_FORMAT_INFO info{};
    info.format = k;
    if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0 || info.extension == nullptr) continue;
    const std::string extension = info.extension;
    // Raw samples need their rate and format given, which a file cannot.
    if (extension == "raw") continue;
    add(extension);
    // Its names as files carry them: an Ogg is ".oga" to the library.
    if (extension == "oga") {
      add("ogg");
      add("opus");
    }
    // MPEG audio is ".m1a" to the library, ".mp3" to everyone else.
    if (extension == "m1a") add("mp3");
    if (extension == "wav") add("wave");
    if (extension == "aiff") add("aif");
  }
  return extensions;
}

}  // namespace ondravel
