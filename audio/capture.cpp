#include "audio/capture.h"

#include <portaudio.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string_view>

#if defined(__linux__) && __has_include(<alsa/asoundlib.h>)
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#define ONDRAVEL_QUIET_ALSA 1
#endif

namespace ondravel {
namespace {

constexpr double preferred_rate = 48000;
constexpr double most_queued_seconds = 60;
// The device's buffer: a line comes out seconds after its last key-up
// anyway, and a buffer this long rides out a busy machine's pauses in
// reading it, which shorter ones did not (a dash lost now and then through
// PulseAudio with the processor shared by two decoders).
constexpr double least_buffer_seconds = 0.25;

#ifdef ONDRAVEL_QUIET_ALSA
// ALSA tells standard error of every configured device it fails to open
// while PortAudio looks them over, which is noise to our user.
void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}

// So does the JACK client PortAudio may be built with, when no JACK server
// runs. Its library is there only if PortAudio brought it, so it is looked
// up rather than linked.
void ignore_message(const char*) {}

void quiet_sound_libraries() {
  snd_lib_error_set_handler(ignore_alsa_message);
  using set_function = void (*)(void (*)(const char*));
  for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
    if (auto set = reinterpret_cast<set_function>(dlsym(RTLD_DEFAULT, name))) set(ignore_message);
  }
}
#endif

// PortAudio started for as long as one is alive; PortAudio counts them.
class portaudio_session {
 public:
  portaudio_session() {
#ifdef ONDRAVEL_QUIET_ALSA
    quiet_sound_libraries();
#endif
#ifndef _WIN32
    // A JACK client must not start a JACK server just to be listed.
    setenv("JACK_NO_START_SERVER", "1", 0);
#endif
    const PaError error = Pa_Initialize();
    if (error != paNoError) {
      throw audio_device_error(std::string("The sound system cannot be started: ") + Pa_GetErrorText(error) + ".");
    }
  }
  ~portaudio_session() { Pa_Terminate(); }
  portaudio_session(const portaudio_session&) = delete;
  portaudio_session& operator=(const portaudio_session&) = delete;
};

std::vector<capture_device> read_devices() {
  std::vector<capture_device> devices;
  const PaDeviceIndex count = Pa_GetDeviceCount();
  const PaDeviceIndex default_input = Pa_GetDefaultInputDevice();
  for (PaDeviceIndex i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (info == nullptr || info->maxInputChannels <= 0) continue;
    const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
    devices.push_back({i, info->name != nullptr ? info->name : "", api != nullptr && api->name != nullptr ? api->name : "",
                       info->maxInputChannels, info->defaultSampleRate, i == default_input});
  }
  return devices;
}

std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

std::string quote(std::string_view name) { return '"' + std::string(name) + '"'; }

}  // namespace

std::vector<capture_device> list_capture_devices() {
  portaudio_session session;
  return read_devices();
}

const capture_device& choose_capture_device(const std::vector<capture_device>& devices, const std::string& wanted) {
  if (devices.empty()) {
    throw audio_device_error("No sound capture device was found. Connect the receiver's audio to an input, or pipe it in with --audio -.");
  }
  if (wanted.empty()) {
    const auto chosen = std::find_if(devices.begin(), devices.end(), [](const capture_device& d) { return d.is_default; });
    if (chosen == devices.end()) {
      throw audio_device_error("There is no default capture device; choose one from ondravel-decode --list-devices.");
    }
    return *chosen;
  }
  if (std::all_of(wanted.begin(), wanted.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }) &&
      wanted.size() < 6) {
    const int index = std::stoi(wanted);
    const auto chosen = std::find_if(devices.begin(), devices.end(), [&](const capture_device& d) { return d.index == index; });
    if (chosen == devices.end()) {
      throw audio_device_error("There is no capture device " + wanted + "; ondravel-decode --list-devices lists them.");
    }
    return *chosen;
  }
  const auto exact = std::find_if(devices.begin(), devices.end(), [&](const capture_device& d) { return d.name == wanted; });
  if (exact != devices.end()) return *exact;
  std::vector<const capture_device*> matches;
  for (const capture_device& d : devices) {
    if (lower(d.name).find(lower(wanted)) != std::string::npos) matches.push_back(&d);
  }
  if (matches.size() == 1) return *matches.front();
  if (matches.empty()) {
    throw audio_device_error("No capture device is called " + quote(wanted) + "; ondravel-decode --list-devices lists them.");
  }
  std::string names;
  for (const capture_device* d : matches) names += (names.empty() ? "" : ", ") + std::to_string(d->index) + " " + quote(d->name);
  throw audio_device_error("Several capture devices are called " + quote(wanted) + " (" + names + "); give the index.");
}

void capture_clock::note_buffer(long long now_us, unsigned long frames, std::optional<double> latency_seconds) {
  const long long before = std::llround(static_cast<double>(frames_delivered_) * 1e6 / rate_);
  frames_delivered_ += static_cast<long long>(frames);
  const long long bound = now_us - std::llround(static_cast<double>(frames_delivered_) * 1e6 / rate_);
  const long long known = bound_us_.load(std::memory_order_relaxed);
  const long long least = known == 0 ? bound : std::min(known, bound);
  bound_us_.store(least, std::memory_order_relaxed);
  if (static_cast<double>(frames_delivered_) > settle_seconds * rate_) return;
  if (!latency_seconds || !(*latency_seconds >= 0 && *latency_seconds < 5)) return;
  const long long by_clock = now_us - std::llround(*latency_seconds * 1e6) - before;
  if (by_clock <= least + 1000 && by_clock >= least - 1000000) clock_us_.store(by_clock, std::memory_order_relaxed);
}

long long capture_clock::first_sample_us() const {
  const long long bound = bound_us_.load();
  if (bound == 0) return 0;
  const long long by_clock = clock_us_.load();
  return by_clock != 0 ? std::min(by_clock, bound) : bound;
}

// The open PortAudio stream and the queue its callback fills, on
// PortAudio's thread, and read_block empties.
struct capture_source::stream {
  portaudio_session session;
  PaStream* handle = nullptr;
  int channels = 1;
  std::unique_ptr<channel_mixer> mixer;  // set before the stream starts
  std::vector<float> frames, mixed;      // the callback's own
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<float> queue;
  std::size_t most_queued = 0;
  std::size_t dropped = 0;
  std::chrono::steady_clock::time_point last_arrival = std::chrono::steady_clock::now();
  bool finished = false;  // PortAudio ended the stream by itself
  std::unique_ptr<capture_clock> clock;  // set before the stream starts

  void note_delivery(const PaStreamCallbackTimeInfo* time, unsigned long frames) {
    const long long now = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    std::optional<double> latency;
    if (time != nullptr && time->inputBufferAdcTime > 0 && time->currentTime > 0) {
      latency = time->currentTime - time->inputBufferAdcTime;
    }
    clock->note_buffer(now, frames, latency);
  }

  static int on_samples(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                        PaStreamCallbackFlags, void* user) {
    stream& s = *static_cast<stream*>(user);
    const auto* samples = static_cast<const float*>(input);
    s.note_delivery(time, frames);
    const std::size_t count = static_cast<std::size_t>(frames) * static_cast<std::size_t>(s.channels);
    // Without input data (some hosts on an overflow) the frames are silence.
    s.frames.assign(count, 0.0f);
    if (samples != nullptr) std::copy(samples, samples + count, s.frames.begin());
    s.mixed.clear();
    s.mixer->push_frames(s.frames, s.mixed);
    std::lock_guard lock(s.mutex);
    s.queue.insert(s.queue.end(), s.mixed.begin(), s.mixed.end());
    if (s.queue.size() > s.most_queued) {
      const std::size_t drop = s.queue.size() - s.most_queued;
      s.queue.erase(s.queue.begin(), s.queue.begin() + static_cast<std::ptrdiff_t>(drop));
      s.dropped += drop;
    }
    s.last_arrival = std::chrono::steady_clock::now();
    s.arrived.notify_one();
    return paContinue;
  }

  static void on_finished(void* user) {
    stream& s = *static_cast<stream*>(user);
    std::lock_guard lock(s.mutex);
    s.finished = true;
    s.arrived.notify_one();
  }
};

capture_source::capture_source(const std::string& wanted) : stream_(std::make_unique<stream>()) {
  const std::vector<capture_device> devices = read_devices();
  device_ = choose_capture_device(devices, wanted);
  const std::string named = "The sound device " + quote(device_.name);
  // Mono at 48 kHz if the device takes it; else its own channels, mixed.
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device_.index);
  PaStreamParameters input{};
  input.device = device_.index;
  input.sampleFormat = paFloat32;
  input.suggestedLatency = std::max(info->defaultHighInputLatency, least_buffer_seconds);
  PaError error = paInvalidDevice;
  for (const int channels : {1, std::min(device_.channels, 2), device_.channels}) {
    for (const double rate : {preferred_rate, device_.default_rate}) {
      input.channelCount = channels;
      if (Pa_IsFormatSupported(&input, nullptr, rate) != paFormatIsSupported) continue;
      error = Pa_OpenStream(&stream_->handle, &input, nullptr, rate, paFramesPerBufferUnspecified, paNoFlag,
                            &stream::on_samples, stream_.get());
      if (error == paNoError) {
        stream_->channels = channels;
        stream_->clock = std::make_unique<capture_clock>(rate);
        sample_rate_ = static_cast<int>(rate);
        break;
      }
    }
    if (stream_->handle != nullptr) break;
  }
  if (stream_->handle == nullptr) throw audio_device_error(named + " cannot be opened: " + Pa_GetErrorText(error) + ".");
  try {
    check_sample_rate(sample_rate_);
  } catch (const sample_rate_error&) {
    Pa_CloseStream(stream_->handle);
    throw audio_device_error(named + " records at " + std::to_string(sample_rate_) + " Hz, which cannot be heard.");
  }
  stream_->most_queued = static_cast<std::size_t>(most_queued_seconds * sample_rate_);
  stream_->mixer = std::make_unique<channel_mixer>(stream_->channels, sample_rate_);
  Pa_SetStreamFinishedCallback(stream_->handle, &stream::on_finished);
  stream_->last_arrival = std::chrono::steady_clock::now();
  error = Pa_StartStream(stream_->handle);
  if (error != paNoError) {
    Pa_CloseStream(stream_->handle);
    throw audio_device_error(named + " cannot be started: " + Pa_GetErrorText(error) + ".");
  }
}

capture_source::~capture_source() {
  // A stream whose device went away can hang when closed (ALSA's PulseAudio
  // plugin after the server ended waits on itself); it is left as it is.
  if (failed_) {
    static_cast<void>(stream_.release());
    return;
  }
  // Abort, not stop: nothing more is wanted from the device.
  Pa_AbortStream(stream_->handle);
  Pa_CloseStream(stream_->handle);
}

std::span<const float> capture_source::read_block() {
  stream& s = *stream_;
  block_.clear();
  const std::string named = "The sound device " + quote(device_.name);
  std::unique_lock lock(s.mutex);
  // A block of no samples would read as the end, so wait until some come.
  while (!stop_requested_.load()) {
    s.arrived.wait_for(lock, std::chrono::milliseconds(100), [&] { return !s.queue.empty() || s.finished; });
    if (!s.queue.empty()) {
      block_.assign(s.queue.begin(), s.queue.end());
      s.queue.clear();
      return block_;
    }
    if (s.finished) {
      failed_ = true;
      throw audio_device_error(named + " failed and closed its stream.");
    }
    if (std::chrono::steady_clock::now() - s.last_arrival > std::chrono::duration<double>(stall_seconds)) {
      failed_ = true;
      throw audio_device_error(named + " stopped delivering sound (nothing for " +
                               std::to_string(static_cast<int>(stall_seconds)) + " s); is it still connected?");
    }
  }
  return {};
}

std::optional<std::chrono::sys_time<std::chrono::milliseconds>> capture_source::first_sample_utc() const {
  const long long us = stream_->clock->first_sample_us();
  if (us == 0) return std::nullopt;
  // To the nearest millisecond.
  return std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds((us + 500) / 1000));
}

double capture_source::dropped_seconds() const {
  std::lock_guard lock(stream_->mutex);
  return static_cast<double>(stream_->dropped) / sample_rate_;
}

}  // namespace ondravel
