// The passband's spectrum as the sound comes in: one row of power per bin
// every hop of sound, for a waterfall to paint.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace ondravel {

namespace detail {
class real_fft;
}

inline constexpr double spectrum_low_hz = 200;
inline constexpr double spectrum_high_hz = 3000;
inline constexpr double spectrum_bin_hz = 10;
inline constexpr int spectrum_rows_per_second = 10;
// Bins from spectrum_low_hz to spectrum_high_hz, both included.
inline constexpr int spectrum_bins = static_cast<int>((spectrum_high_hz - spectrum_low_hz) / spectrum_bin_hz) + 1;

// Turns samples into rows, spectrum_rows_per_second of them a second of
// sound, each spectrum_bins powers in dB relative to a full-scale sine at
// the bin's centre. Bin b is centred on spectrum_low_hz + b *
// spectrum_bin_hz. Each row is one Hann-windowed FFT of one hop, with no
// overlap: light enough for the audio thread. The rows do not depend on how
// the sound is cut into blocks. Bins above the Nyquist frequency read as
// silence.
class spectrum_meter {
 public:
  explicit spectrum_meter(int sample_rate);
  ~spectrum_meter();
  spectrum_meter(const spectrum_meter&) = delete;
  spectrum_meter& operator=(const spectrum_meter&) = delete;

  // The rows the samples completed, oldest first.
  std::vector<std::vector<float>> push_samples(std::span<const float> samples);

 private:
  std::vector<float> measure_row();

  int sample_rate_;
  std::size_t hop_;              // samples a row, also the FFT's size
  std::vector<float> window_;    // Hann, hop_ long
  double full_scale_power_;      // a sine of amplitude 1 at a bin's centre
  std::vector<long> fft_bins_;   // each row bin's FFT bin
  std::vector<float> pending_;   // the hop so far, under hop_ samples between calls
  std::unique_ptr<detail::real_fft> fft_;
};

}  // namespace ondravel
