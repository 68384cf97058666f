#include "morse/repeats.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "morse/code.h"

namespace ondravel {

namespace {

constexpr int token_digits = 10;
constexpr int hex_digits = 16;
// Tokens kept apart at once; the longest unused is forgotten first.
constexpr std::size_t most_groups = 32;
// A digit read this surely (as a confident token reads each) is not taken
// for another.
constexpr double sure_digit = 0.99;
// How much likelier one token must make the readings than two unrelated
// ones before they are combined.
const double least_log_evidence = std::log(100.0);
// No reading rules a digit out: one misread mark must not veto the rest.
constexpr double least_digit = 1e-4;
// How likely a digit is to have changed from one line of a token to the
// next: the telemetry moves, and a line that misreads a changed digit back
// to its old value must not be made sure of it by the lines before.
constexpr double changed_digit = 0.05;
// The least a line read in fades must itself give each digit that the lines
// together settle on: there a null splits the same dash alike in two lines,
// so readings that agree are less independent than they look. Under
// Rayleigh fading at 2 Hz, lines that read a 5 for an F at 0.6 were made
// sure of it by an earlier line that had split the same dash.
constexpr double supported_faded_digit = 0.8;

constexpr std::string_view hex = "0123456789ABCDEF";

using digit_table = std::array<std::array<double, hex_digits>, token_digits>;

// Log probabilities brought to probabilities summing to 1 in each position.
digit_table normalize(const digit_table& log_digits) {
  digit_table odds{};
  for (int d = 0; d < token_digits; ++d) {
    const double top = *std::max_element(log_digits[d].begin(), log_digits[d].end());
    double total = 0;
    for (int x = 0; x < hex_digits; ++x) total += odds[d][x] = std::exp(log_digits[d][x] - top);
    for (double& value : odds[d]) value /= total;
  }
  return odds;
}

int find_best(const std::array<double, hex_digits>& odds) {
  return static_cast<int>(std::max_element(odds.begin(), odds.end()) - odds.begin());
}

}  // namespace

heard_line repeated_lines::combine_line(heard_line line) {
  ++lines_;
  const std::string_view token = line.text.size() >= token_digits
                                     ? std::string_view(line.text).substr(line.text.size() - token_digits)
                                     : std::string_view();
  if (line.cut_short || token.size() != token_digits ||
      std::any_of(token.begin(), token.end(), [](char c) { return find_hex_digit(c) < 0; })) {
    return line;
  }

  // What the line tells the others: nothing of the digits it guessed at,
  // which would agree with every other guess the model makes alike.
  digit_table own{}, own_log{};
  double read_probability = 1;
  for (int d = 0; d < token_digits; ++d) {
    double total = 0;
    for (int x = 0; x < hex_digits; ++x) total += own[d][x] = std::max<double>(line.digit_posteriors[d][x], least_digit);
    for (int x = 0; x < hex_digits; ++x) {
      own[d][x] /= total;
      own_log[d][x] = line.digit_guessed[d] ? 0 : std::log(own[d][x]);
    }
    read_probability *= own[d][find_hex_digit(token[d])];
  }
  // The line's doubts beyond its digits (it might be other text, perturbed
  // readings read it otherwise in more than a few digits). Other lines
  // agreeing do not lift them: junk repeats itself.
  const double sound = std::clamp(read_probability > 0 ? line.token_confidence / read_probability : 0.0, 0.0, 1.0);
  const bool faded = line.faded_share > 0;

  token_group* joined = nullptr;
  digit_table joined_odds{};
  double best_evidence = least_log_evidence;
  for (token_group& group : groups_) {
    const digit_table before = normalize(group.log_digits);
    bool apart = false;
    double evidence = 0;
    for (int d = 0; d < token_digits; ++d) {
      if (line.digit_guessed[d]) continue;
      const int theirs = find_best(before[d]), mine = find_hex_digit(token[d]);
      apart = apart || (theirs != mine && (before[d][theirs] >= sure_digit || own[d][mine] >= sure_digit));
      // One token read twice over two unrelated ones, a digit at a time.
      double agreement = 0;
      for (int x = 0; x < hex_digits; ++x) agreement += before[d][x] * own[d][x];
      // A digit that tells against one token parts them: the telemetry
      // changed. One no earlier line heard tells nothing either way.
      apart = apart || hex_digits * agreement < 1 - 1e-9;
      evidence += std::log(hex_digits * agreement);
    }
    if (apart || evidence <= best_evidence) continue;
    // The line as read, with the earlier lines' digits as what it most
    // likely repeats.
    digit_table after{};
    for (int d = 0; d < token_digits; ++d) {
      double total = 0;
      for (int x = 0; x < hex_digits; ++x) {
        total += after[d][x] = own[d][x] * ((1 - changed_digit) * before[d][x] + changed_digit / hex_digits);
      }
      for (double& value : after[d]) value /= total;
    }
    // A line keeps its own token: a digit it read otherwise than the lines
    // before may have changed. Only what it read is made surer.
    bool changes = false, unsupported = false;
    for (int d = 0; d < token_digits; ++d) {
      const int best = find_best(after[d]);
      changes = changes || best != find_hex_digit(token[d]);
      unsupported = unsupported || (faded && own[d][best] < supported_faded_digit);
    }
    if (changes || unsupported) continue;
    best_evidence = evidence;
    joined = &group;
    joined_odds = after;
  }

  if (joined == nullptr) {
    if (groups_.size() == most_groups) {
      groups_.erase(std::min_element(groups_.begin(), groups_.end(),
                                     [](const token_group& a, const token_group& b) { return a.last_used < b.last_used; }));
    }
    groups_.push_back({own_log, 1, lines_});
    return line;
  }

  for (int d = 0; d < token_digits; ++d) {
    for (int x = 0; x < hex_digits; ++x) joined->log_digits[d][x] += own_log[d][x];
  }
  ++joined->heard_times;
  joined->last_used = lines_;

  double probability = sound;
  for (int d = 0; d < token_digits; ++d) {
    const int best = find_best(joined_odds[d]);
    line.text[line.text.size() - token_digits + d] = hex[best];
    line.digit_confidence[d] = joined_odds[d][best];
    for (int x = 0; x < hex_digits; ++x) line.digit_posteriors[d][x] = static_cast<float>(joined_odds[d][x]);
    probability *= joined_odds[d][best];
  }
  line.token_confidence = probability;
  line.heard_times = joined->heard_times;
  return line;
}

}  // namespace ondravel
