// A recording's channels brought to the one the demodulator hears. A
// receiver's stereo often carries the beacon in one channel and only noise
// in the other, whose mean would halve the beacon's SNR: each channel is
// weighed by how strongly a tone stands over its own noise floor, as a
// maximal-ratio combiner weighs its branches. Channels alike are averaged.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace ondravel {

namespace detail {
class real_fft;
}

class channel_mixer {
 public:
  // Throws std::invalid_argument for fewer than one channel.
  channel_mixer(int channels, int sample_rate);
  ~channel_mixer();
  channel_mixer(const channel_mixer&) = delete;
  channel_mixer& operator=(const channel_mixer&) = delete;

  // Appends one sample for each frame of `interleaved` to `mono`. The
  // output is the same however the frames are cut into calls.
  void push_frames(std::span<const float> interleaved, std::vector<float>& mono);

  // Each channel's share of the mono now, summing to 1.
  const std::vector<double>& weights() const { return weights_; }

 private:
  void weigh_segment();

  int channels_;
  std::size_t segment_;            // frames weighed at a time, one FFT each
  std::size_t low_bin_, high_bin_;  // the band a tone is looked for in, [low, high)
  std::unique_ptr<detail::real_fft> fft_;
  std::vector<float> window_;
  std::vector<float> pending_;           // the segment being filled, interleaved
  std::vector<std::vector<double>> smoothed_;  // each channel's power per bin, averaged over seconds
  std::vector<double> weights_;          // reached at the end of the current segment
  std::vector<double> start_weights_;    // at its start
  std::size_t segments_ = 0;
};

}  // namespace ondravel
