// The sound card: the capture devices PortAudio finds, and one of them heard
// live as an audio source.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/audio_file.h"

namespace ondravel {

// A capture device that cannot be opened, or that fails or stops delivering
// sound while it is heard. what() names the device.
class audio_device_error : public audio_file_error {
 public:
  using audio_file_error::audio_file_error;
};

struct capture_device {
  int index = 0;          // what --listen and the device list take
  std::string name;       // as the system names it
  std::string host_api;   // "ALSA", "Windows WASAPI", "MME", ...
  int channels = 0;       // input channels
  double default_rate = 0;
  bool is_default = false;  // the system's default input
};

// Every device with an input, in PortAudio's order. Throws
// audio_device_error when the sound system cannot be started.
std::vector<capture_device> list_capture_devices();

// Picks the device `wanted` names from `devices`: empty for the default
// input, an index, the exact name, or a part of one name (any case).
// Throws audio_device_error saying what matched, or that nothing did.
const capture_device& choose_capture_device(const std::vector<capture_device>& devices, const std::string& wanted);

// When a capture stream's first sample was captured, in microseconds of the
// system clock, from each buffer's arrival; written by the device's thread,
// read by any. Two estimates:
// - An upper bound: the least, over the buffers so far, of the arrival time
//   less the sound delivered until then, since a buffer's last sample was
//   captured before it arrived. Tight only when the stream started without
//   a backlog.
// - The capture clock: a buffer's capture time (its arrival less the
//   latency the host tells) less the sound delivered before it. ALSA's
//   pulse device puts its first buffers 0.7 s back whatever the backlog,
//   and tells the backlog right within a second or two; so the latest is
//   taken, only when it lies within a second before the bound, and only in
//   the stream's first seconds: later the latency it tells can wander (a
//   line's time once came out 0.4 s early under load) while the first
//   sample stays where it was.
// Measured through a PulseAudio null sink, a line's first key-down as
// played: the bound alone was 0.3 to 0.7 s late when capture began with the
// pass, the first buffer's capture time alone 0.6 s early when it began
// before.
class capture_clock {
 public:
  explicit capture_clock(double sample_rate) : rate_(sample_rate) {}
  // A buffer of `frames` arrived at `now_us`; `latency_seconds`, when the
  // host tells it, is how long before then its first frame was captured.
  void note_buffer(long long now_us, unsigned long frames, std::optional<double> latency_seconds);
  // 0 before the first buffer.
  long long first_sample_us() const;

  static constexpr double settle_seconds = 4;

 private:
  double rate_;
  long long frames_delivered_ = 0;  // the writer's own
  std::atomic<long long> bound_us_{0};
  std::atomic<long long> clock_us_{0};
};

// One capture device, heard from the moment it is opened. Its samples wait
// in a queue until read, so a slow reader loses nothing; only a reader more
// than a minute behind drops the oldest, and is told.
class capture_source : public audio_source {
 public:
  // Opens and starts the device `wanted` names (see choose_capture_device),
  // mono at 48 kHz where it can, else at its own rate and channels mixed.
  explicit capture_source(const std::string& wanted);
  ~capture_source() override;
  capture_source(const capture_source&) = delete;
  capture_source& operator=(const capture_source&) = delete;

  int sample_rate() const override { return sample_rate_; }
  // What has arrived, waiting up to a tenth of a second for some; empty
  // once request_stop() was called. Throws audio_device_error when the
  // device fails, or delivers nothing for `stall_seconds`.
  std::span<const float> read_block() override;
  // Ends the stream at the next read_block; safe from a signal handler.
  void request_stop() { stop_requested_.store(true); }

  const capture_device& device() const { return device_; }
  // Seconds of sound dropped because the reader fell behind.
  double dropped_seconds() const;
  // When the first sample delivered was captured, in UTC: the sound
  // delivered set against the system clock at each buffer's arrival, so
  // the estimate can only grow tighter (earlier) as the stream goes on;
  // none before the first buffer. A sample `s` seconds into what
  // read_block delivered was captured then plus `s`, plus the sound
  // dropped before it.
  std::optional<std::chrono::sys_time<std::chrono::milliseconds>> first_sample_utc() const;

  static constexpr double stall_seconds = 3;

 private:
  struct stream;
  std::unique_ptr<stream> stream_;
  capture_device device_;
  int sample_rate_ = 0;
  std::atomic<bool> stop_requested_{false};
  bool failed_ = false;
  std::vector<float> block_;
};

}  // namespace ondravel
