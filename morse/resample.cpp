/*
 * Streams mono float samples through one soxr state, which the constructor creates and which
 * carries the filter's history from chunk to chunk. process() appends what soxr has ready, and
 * flush() draws out the rest and readies the state for another recording. At the engine's own rate
 * there is no state: process() copies and flush() has nothing to do. Errors from soxr leave as
 * std::runtime_error.
 */
#include "morse/resample.h"

#include <soxr.h>

#include <stdexcept>
#include <string>

namespace ondravel {

namespace {

[[noreturn]] void fail(soxr_error_t error) { throw std::runtime_error(std::string("resampling failed: ") + error); }

}  // namespace

void resampler::close::operator()(soxr* state) const { soxr_delete(state); }

resampler::resampler(int input_rate) {
  if (input_rate < 1) throw std::invalid_argument("a sample rate of " + std::to_string(input_rate) + " Hz");
  if (input_rate == engine_sample_rate) return;
  ratio_ = static_cast<double>(engine_sample_rate) / input_rate;
  // Linear phase, which soxr compensates for, keeps every output sample
  // in step with the input: the times measured downstream stay true.
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ | SOXR_LINEAR_PHASE, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  state_.reset(soxr_create(input_rate, engine_sample_rate, 1, &error, &io, &quality, &runtime));
  if (error != nullptr || !state_) fail(error != nullptr ? error : "no memory");
}

resampler::~resampler() = default;
resampler::resampler(resampler&&) noexcept = default;
resampler& resampler::operator=(resampler&&) noexcept = default;

void resampler::process(std::span<const float> in, std::vector<float>& out) {
  if (!state_) {
    out.insert(out.end(), in.begin(), in.end());
    return;
  }
  // soxr reads a null input as the end of the recording, which an empty
  // chunk is not.
  static constexpr float nothing = 0;
  const float* next = in.empty() ? &nothing : in.data();
  std::size_t left = in.size();
  for (;;) {
    // Room for what the remaining input should yield and some over: 1000 samples left at 16000 Hz
    // give 500 + 64. With none left, the 64 still let soxr hand over what it holds.
    const std::size_t room = static_cast<std::size_t>(static_cast<double>(left) * ratio_) + 64;
    const std::size_t old = out.size();
    out.resize(old + room);
    std::size_t used = 0, made = 0;
    const soxr_error_t error = soxr_process(state_.get(), next, left, &used, out.data() + old, room, &made);
    // Trimmed before the error check, so that `out` keeps no padding when fail() throws.
    out.resize(old + made);
    if (error != nullptr) fail(error);
    next += used;
    left -= used;
    // A full buffer may leave more behind.
    if (left == 0 && made < room) return;
  }
}

void resampler::flush(std::vector<float>& out) {
  if (!state_) return;
  constexpr std::size_t room = 1024;
  // Starts at `room` only to enter the loop, which ends once soxr has nothing more to give.
  for (std::size_t made = room; made > 0;) {
    const std::size_t old = out.size();
    out.resize(old + room);
    const soxr_error_t error = soxr_process(state_.get(), nullptr, 0, nullptr, out.data() + old, room, &made);
    out.resize(old + made);
    if (error != nullptr) fail(error);
  }
  // The null input ended the signal; clearing keeps the rates and quality for the next one.
  if (const soxr_error_t error = soxr_clear(state_.get()); error != nullptr) fail(error);
}

}  // namespace ondravel
