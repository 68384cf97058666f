// Choosing the capture device a user names, from a list as PortAudio gives
// it; the devices themselves are heard in the program's own tests.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ondravel
