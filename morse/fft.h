// A real-to-complex FFT of one size on FFTW's single precision, its
// buffers aligned as FFTW wants them.
#pragma once

#include <fftw3.h>

#include <memory>
#include <mutex>

namespace ondravel::detail {

// FFTW's planner is not thread-safe; executing a plan is.
inline std::mutex planner_mutex;

struct fftw_deleter {
  void operator()(void* p) const { fftwf_free(p); }
};

class real_fft {
 public:
  explicit real_fft(int size)
      : size_(size),
        in_(static_cast<float*>(fftwf_malloc(sizeof(float) * size))),
        out_(static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (size / 2 + 1)))) {
    std::lock_guard lock(planner_mutex);
    plan_ = fftwf_plan_dft_r2c_1d(size, in_.get(), out_.get(), FFTW_ESTIMATE);
  }
  ~real_fft() {
    std::lock_guard lock(planner_mutex);
    fftwf_destroy_plan(plan_);
  }
  real_fft(const real_fft&) = delete;
  real_fft& operator=(const real_fft&) = delete;

  float* input() { return in_.get(); }
  const fftwf_complex* output() const { return out_.get(); }
  void execute() { fftwf_execute(plan_); }
  int size() const { return size_; }

 private:
  int size_;
  std::unique_ptr<float, fftw_deleter> in_;
  std::unique_ptr<fftwf_complex, fftw_deleter> out_;
  fftwf_plan plan_;
};

}  // namespace ondravel::detail
