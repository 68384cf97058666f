// Starts the static PortAudio of the Windows audio prefix and lists what it
// finds, so that a prefix built without WASAPI or MME, or one that does not
// link, fails the Windows test run rather than the sound card's users.
// Without a sound card there may be no device at all; that is reported, not
// failed.
#include <portaudio.h>

#include <cstdio>

namespace {

int failures = 0;

void check(bool ok, const char* what, PaError error = paNoError) {
  std::printf("%s: %s", ok ? "ok" : "FAILED", what);
  if (!ok && error != paNoError) std::printf(" (%s)", Pa_GetErrorText(error));
  std::printf("\n");
  if (!ok) ++failures;
}

}  // namespace

int main() {
  std::printf("%s\n", Pa_GetVersionText());
  const PaError started = Pa_Initialize();
  check(started == paNoError, "Pa_Initialize", started);
  if (started != paNoError) return 1;

  const struct {
    PaHostApiTypeId type;
    const char* name;
  } host_apis[] = {{paWASAPI, "the WASAPI host API"}, {paMME, "the MME host API"}};
  for (const auto& api : host_apis) {
    const PaHostApiIndex index = Pa_HostApiTypeIdToHostApiIndex(api.type);
    check(index >= 0, api.name, index < 0 ? index : paNoError);
    if (index < 0) continue;
    const PaHostApiInfo* info = Pa_GetHostApiInfo(index);
    std::printf("  %s: %d devices\n", info->name, info->deviceCount);
  }

  const PaDeviceIndex count = Pa_GetDeviceCount();
  check(count >= 0, "Pa_GetDeviceCount", count < 0 ? count : paNoError);
  for (PaDeviceIndex i = 0; i < count; ++i) {
    const PaDeviceInfo* device = Pa_GetDeviceInfo(i);
    check(device != nullptr && device->name != nullptr, "a device has a name");
    if (device == nullptr || device->name == nullptr) continue;
    std::printf("  %d: %s, %s, %d input channels\n", i, Pa_GetHostApiInfo(device->hostApi)->name, device->name,
                device->maxInputChannels);
  }
  if (count == 0) std::printf("  no audio device\n");

  const PaError ended = Pa_Terminate();
  check(ended == paNoError, "Pa_Terminate", ended);
  return failures == 0 ? 0 : 1;
}
