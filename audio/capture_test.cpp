// Choosing the capture device a user names, from a list as PortAudio gives
// it, and when a stream's first sample was captured from its buffers'
// arrivals; the devices themselves are heard in the program's own tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "audio/capture.h"

namespace ondravel {
namespace {

const std::vector<capture_device> devices = {
    {0, "HDA Intel PCH: ALC892 Analog (hw:0,0)", "ALSA", 2, 44100, false},
    {3, "USB Audio CODEC: - (hw:1,0)", "ALSA", 2, 48000, false},
    {5, "pulse", "ALSA", 32, 44100, false},
    {6, "default", "ALSA", 32, 44100, true},
    {12, "Line In (USB Audio CODEC)", "Windows WASAPI", 2, 48000, false},
};

TEST(ChooseCaptureDevice, FindsTheDeviceANameOrIndexGives) {
  const struct {
    std::string wanted;
    int index;
  } cases[] = {
      {"", 6},               // the default input
      {"3", 3},              // an index
      {"12", 12},            // one of two digits
      {"pulse", 5},          // a whole name
      {"default", 6},        // a whole name that is also part of none other
      {"alc892", 0},         // part of one name, any case
      {"Line In", 12},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_capture_device(devices, c.wanted).index, c.index) << '"' << c.wanted << '"';
  }
}

TEST(ChooseCaptureDevice, SaysWhatMatchedWhenNoneOrSeveralDo) {
  const struct {
    std::vector<capture_device> devices;
    std::string wanted;
    std::string message;
  } cases[] = {
      {devices, "4", "There is no capture device 4; ondravel-decode --list-devices lists them."},
      {devices, "jack", "No capture device is called \"jack\"; ondravel-decode --list-devices lists them."},
      {devices, "usb audio codec",
       "Several capture devices are called \"usb audio codec\" (3 \"USB Audio CODEC: - (hw:1,0)\", 12 \"Line In (USB "
       "Audio CODEC)\"); give the index."},
      {{devices[0]}, "", "There is no default capture device; choose one from ondravel-decode --list-devices."},
      {{}, "", "No sound capture device was found. Connect the receiver's audio to an input, or pipe it in with --audio -."},
      {{}, "3", "No sound capture device was found. Connect the receiver's audio to an input, or pipe it in with --audio -."},
  };
  for (const auto& c : cases) {
    try {
      choose_capture_device(c.devices, c.wanted);
      ADD_FAILURE() << '"' << c.wanted << "\" was accepted";
    } catch (const audio_device_error& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

// Buffers of 62.5 ms at 48 kHz as ALSA's pulse device delivers them, each
// arriving `backlog` after its last frame was captured. The latency it
// tells, as measured: 0.724 s for its first 0.6 s, then walking down a
// buffer at a time to the truth. From `wander_at` on, under load, it walks
// down from 0.724 s once more (the first sample has not moved).
// Each buffer's estimate, less the truth.
std::vector<long long> replay_capture(double backlog, double wander_at, double seconds) {
  std::vector<long long> estimates;
  constexpr double rate = 48000, buffer = 0.0625;
  constexpr long long first_sample = 1'800'000'000'000'000;
  capture_clock clock(rate);
  double told = 0.724, walking_from = 0.6;
  for (double t = buffer; t <= seconds; t += buffer) {
    if (t >= wander_at && walking_from < wander_at) {
      walking_from = t;
      told = 0.724;
    }
    const double truth = backlog + 0.0003;
    if (t > walking_from) told = std::max(truth, told - buffer);
    const long long now = first_sample + std::llround((t + backlog) * 1e6);
    clock.note_buffer(now, static_cast<unsigned long>(rate * buffer), told);
    estimates.push_back(clock.first_sample_us() - first_sample);
  }
  return estimates;
}

TEST(CaptureClock, PlacesTheFirstSampleWithOrWithoutABacklogAndHoldsIt) {
  const struct {
    double backlog, wander_at;
  } cases[] = {
      {0, 1e9},    // capture begun before the pass, as a station listens
      {0.5, 1e9},  // begun with it: a backlog only the latency shows
      {0, 20},     // the latency told wanders later, under load
      {0.5, 20},
  };
  for (const auto& c : cases) {
    const std::vector<long long> estimates = replay_capture(c.backlog, c.wander_at, 40);
    // After its first seconds, every estimate within a buffer of the truth
    // (a buffer's frames are placed anywhere in it) and never moving.
    const std::size_t settled = 5 * 16;
    for (std::size_t k = settled; k < estimates.size(); ++k) {
      ASSERT_LE(std::abs(estimates[k]), 62'500) << "backlog " << c.backlog << ", buffer " << k;
      ASSERT_EQ(estimates[k], estimates[settled]) << "backlog " << c.backlog << ", buffer " << k;
    }
  }
}

TEST(CaptureClock, KnowsNothingBeforeTheFirstBuffer) {
  const capture_clock clock(48000);
  EXPECT_EQ(clock.first_sample_us(), 0);
}

}  // namespace
}  // namespace ondravel
