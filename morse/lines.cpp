#include "morse/lines.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "morse/code.h"
#include "morse/line_model.h"
#include "morse/line_search.h"

namespace ondravel::detail {

namespace {

using namespace line_model;

// The most a digit can be trusted whose mark the fade hid at the level
// followed, unless a fainter level shows that mark this clearly (its
// evidence as the search sums it: under fades a mark read right is seen at
// 70 to 560, and no faded digit read wrong in the benchmark's fading
// conditions was seen above 25).
constexpr double faint_digit_probability = 0.9;
constexpr double clear_faint_mark = 60;
// Seen less than this, a faded mark was guessed at: two lines in which a
// fade hid the same digit's mark agreed on the same wrong digit.
constexpr double seen_faint_mark = 10;
// A mark read this many of the sender's spreads longer or shorter than its
// dots or dashes is likelier two marks run together by something keyed
// between them than one keyed so, and its digit is trusted no more than a
// faint one: a voice filled the gap after a 6's dash, and -.... read as a
// dash of 4.8 dots and three dots, B, at 0.9993. No mark of a confident
// token read right in the benchmark's conditions lay 3 spreads out.
constexpr double stretched_mark_spreads = 3.5;

// The index of the first of `line`'s marks that its token keys.
std::size_t find_token_mark(const read_line& line) {
  std::size_t token_marks = 0;
  for (char d : std::string_view(line.text).substr(line.text.size() - token_digits)) token_marks += find_morse_code(d).size();
  return line.marks.size() - std::min(line.marks.size(), token_marks);
}

// How many of `line`'s token digits begin before step `heard`.
int count_digits_heard(const read_line& line, std::size_t heard) {
  std::size_t mark = find_token_mark(line);
  int count = 0;
  for (char d : std::string_view(line.text).substr(line.text.size() - token_digits)) {
    if (mark < line.marks.size() && line.marks[mark].first < heard) ++count;
    mark += find_morse_code(d).size();
  }
  return count;
}

// `lines` as heard before step `heard`: what the model keyed after it to
// finish a line is no mark of it.
std::vector<read_line> drop_unheard(std::vector<read_line> lines, std::size_t heard) {
  std::erase_if(lines, [&](const read_line& line) { return line.first >= heard; });
  for (read_line& line : lines) {
    std::erase_if(line.marks, [&](const run& mark) { return mark.first >= heard; });
    line.marks.back().last = std::min(line.marks.back().last, heard);
    line.last = line.marks.back().last;
  }
  return lines;
}

// The evidence as running sums, at the level followed and the fainter
// ones, `padding` steps of nothing either way added after it.
struct summed_evidence {
  std::vector<double> sum;
  std::vector<std::vector<double>> faint_sums;
  mark_evidence marks;
};

summed_evidence sum_all(std::span<const float> weights, std::span<const faint_evidence> faint, std::size_t padding) {
  summed_evidence s;
  s.sum = sum_evidence(weights);
  s.sum.resize(s.sum.size() + padding, s.sum.back());
  for (const faint_evidence& f : faint) {
    s.faint_sums.push_back(sum_evidence(f.weights));
    s.faint_sums.back().resize(s.faint_sums.back().size() + padding, s.faint_sums.back().back());
    s.marks.faint_costs.push_back(f.log_probability);
  }
  s.marks.sum = s.sum;
  for (const std::vector<double>& f : s.faint_sums) s.marks.faint_sums.push_back(f);
  return s;
}

// Where the sound goes on unheard, the evidence is followed by steps that
// weigh nothing either way: the line still being keyed is read to its
// end, the digits not heard as the model reads them. There is room for
// the digit cut off, of up to five marks, and the rest as the model keys
// them when nothing is heard: the one digit of one mark, E.
std::size_t find_padding(const priors& p) {
  const std::size_t longest_letter = p.longest_mark + p.letter.size();
  return 5 * (p.longest_mark + p.inner.size()) + p.letter.size() + (token_digits - 1) * longest_letter + p.line_gap;
}

// How much better ordinary text explains each line and the silence around
// it than a beacon line does. A line that runs past the evidence is
// weighed on what was heard of it, either reading free to stop where the
// evidence does: the model's digits after it cost what no text pays.
// Whether any line is near enough to a beacon line to weigh its digits.
bool weigh_open_readings(std::vector<read_line>& lines, const grammar& g, const priors& p, const mark_evidence& evidence,
                         std::size_t heard) {
  bool any_beacon = false;
  for (read_line& line : lines) {
    const bool runs_past = line.last > heard;
    const std::size_t to = runs_past ? heard : std::min(heard, line.last + p.line_gap);
    const std::size_t around_first = line.first - std::min(line.first, static_cast<std::size_t>(p.line_gap));
    const mark_evidence around = evidence.part(around_first, to);
    line.open_advantage = score_best_reading(g, p, around, true, runs_past) - score_best_reading(g, p, around, false, runs_past);
    any_beacon = any_beacon || line.open_advantage <= open_reading_margin;
  }
  return any_beacon;
}


// The sixteen digits' share of the scores of every character in one token
// position, brought down, where the reading's doubts (a faint mark, a digit
// not heard) lowered the chosen digit's probability, by blending with
// sixteen equal shares until the chosen one has that probability.
void weigh_hex_digits(std::array<float, 16>& posterior, const std::vector<double>& score, double top, int chosen,
                      double probability) {
  std::array<double, 16> share{};
  double total = 0;
  for (int h = 0; h < 16; ++h) {
    const double value = score[morse_alphabet().find("0123456789ABCDEF"[h])];
    share[h] = std::isfinite(value) && std::isfinite(top) ? std::exp(value - top) : 0;
    total += share[h];
  }
  constexpr double even = 1.0 / 16;
  if (!(total > 0)) {
    posterior.fill(static_cast<float>(even));
    return;
  }
  for (double& s : share) s /= total;
  const double blend = share[chosen] <= probability ? 1 : std::max(0.0, (probability - even) / (share[chosen] - even));
  for (int h = 0; h < 16; ++h) posterior[h] = static_cast<float>(blend * share[h] + (1 - blend) * even);
}

// A null of fading fast and deep that falls inside a dash leaves a dot, a
// gap and a dot, which no level can tell from the two dots: under Rayleigh
// fading 20 dB deep at 2 Hz, a 5 read at 0.999 or more was an F or a B 3 %
// of the time, a 6 a C as often. Where a line's fades were deep (a share of
// its marks seen only fainter than the level followed) and a half of such
// a pair is faint, the dash it may have been keeps this share.
constexpr double deep_fade_share = 0.15;
constexpr double split_dash_probability = 0.1;

bool is_deeply_faded(const read_line& line) {
  return static_cast<double>(line.faint_marks) >= deep_fade_share * static_cast<double>(line.marks.size());
}

// The read digit's probability after each pair of its dots that may be a
// dash split by a null has given the digit with that dash its share.
double weigh_split_dashes(std::array<float, 16>& posterior, const read_line& line, int position, std::size_t digit_mark,
                          const mark_evidence& evidence) {
  constexpr std::string_view hex = "0123456789ABCDEF";
  const std::string_view code = find_morse_code(line.text[line.text.size() - token_digits + position]);
  const int chosen = find_hex_digit(line.text[line.text.size() - token_digits + position]);
  for (std::size_t e = 0; e + 1 < code.size() && digit_mark + e + 1 < line.marks.size(); ++e) {
    if (code[e] != '.' || code[e + 1] != '.') continue;
    const run& a = line.marks[digit_mark + e];
    const run& b = line.marks[digit_mark + e + 1];
    if (!evidence.is_faint(a.first, a.last) && !evidence.is_faint(b.first, b.last)) continue;
    for (int h = 0; h < 16; ++h) {
      const std::string_view dashed = find_morse_code(hex[h]);
      if (dashed.size() + 1 != code.size() || dashed.substr(0, e) != code.substr(0, e) || dashed[e] != '-' ||
          dashed.substr(e + 1) != code.substr(e + 2)) {
        continue;
      }
      const float moved = static_cast<float>(split_dash_probability) * posterior[chosen];
      posterior[chosen] -= moved;
      posterior[h] += moved;
    }
  }
  return posterior[chosen];
}

// A digit's weakest mark or gap this much less clear than its token's
// usual one, the median, was not heard as the rest were.
constexpr double unclear_share = 0.1;

// The evidence of each token digit's weakest mark and weakest gap inside it.
struct digit_clarity {
  double mark = std::numeric_limits<double>::infinity(), gap = std::numeric_limits<double>::infinity();
};

std::array<digit_clarity, token_digits> measure_digit_clarity(const read_line& line, const mark_evidence& evidence) {
  std::array<digit_clarity, token_digits> clarity{};
  std::size_t mark = find_token_mark(line);
  for (int position = 0; position < token_digits; ++position) {
    const std::string_view code = find_morse_code(line.text[line.text.size() - token_digits + position]);
    for (std::size_t e = 0; e < code.size() && mark < line.marks.size(); ++e, ++mark) {
      const run& m = line.marks[mark];
      clarity[position].mark = std::min<double>(clarity[position].mark, evidence(m.first, m.last));
      if (e + 1 < code.size() && mark + 1 < line.marks.size()) {
        clarity[position].gap = std::min(clarity[position].gap, evidence.sum[m.last] - evidence.sum[line.marks[mark + 1].first]);
      }
    }
  }
  return clarity;
}

// Each token digit's probability against the best readings with any other
// character in its place: the forward scores of each character there, times
// the backward score of everything after it; three ways (see read_line). No
// letter is part of a token, so where none explains the marks better than
// the digit read, the digit is weighed against the other digits alone
// (`where_clear`): at 40 WPM and -5 dB, letters a few nats behind left 40 %
// of the tokens read right unsure, and 18 % so weighed. A letter ahead says
// marks were lost or added: at -10 dB a 5 whose last dots the noise took
// read as E, an I ahead of it, 0.986 sure against the digits alone. So does
// a digit with a mark or a gap far weaker than the token's others
// (`unclear_share`), with no letter ahead: a fade split a C's dash and it
// read as 6, held under 0.99 only by the letters behind; a harmonic of
// voiced speech crossing the tone filled a gap of a 6 and made it nearly Z,
// and the same line's 5 a B, read without the letters at 0.9999.
void weigh_digits(read_line& line, const priors& p, const forward_pass& f, const std::vector<float>& ended_after,
                  const mark_evidence& evidence, std::size_t heard, double steps_per_unit, const keying_style& style) {
  const std::size_t letters = morse_alphabet().size();
  const std::size_t token_width = token_digits * letters;
  const bool runs_past = line.last > heard;
  const std::string_view token = std::string_view(line.text).substr(line.text.size() - token_digits);
  for (digit_weighing* w : {&line.against_all, &line.where_clear, &line.among_digits}) w->token_probability = 1;
  const std::size_t from = line.first, to = runs_past ? evidence.steps() : std::min(heard, line.last + p.line_gap);
  std::vector<double> score(letters), weighed(letters);
  const std::array<digit_clarity, token_digits> clarity = measure_digit_clarity(line, evidence);
  std::vector<double> marks_seen, gaps_seen;
  for (const digit_clarity& c : clarity) {
    if (std::isfinite(c.mark)) marks_seen.push_back(c.mark);
    if (std::isfinite(c.gap)) gaps_seen.push_back(c.gap);
  }
  const double usual_mark = find_median(marks_seen), usual_gap = find_median(gaps_seen);
  std::vector<bool> is_letter(letters);
  for (std::size_t k = 0; k < letters; ++k) is_letter[k] = find_hex_digit(morse_alphabet()[k]) < 0;
  line.faint_marks = static_cast<std::size_t>(
      std::count_if(line.marks.begin(), line.marks.end(), [&](const run& m) { return evidence.is_faint(m.first, m.last); }));
  // The token's marks, from the first of its first digit.
  std::size_t mark = find_token_mark(line);
  for (int position = 0; position < token_digits; ++position) {
    const int c = 1 + position;
    std::fill(score.begin(), score.end(), -std::numeric_limits<double>::infinity());
    for (std::size_t k = 0; k < letters; ++k) {
      for (std::size_t i = from; i <= to; ++i) {
        score[k] = std::max<double>(score[k], f.token_marked[i * token_width + position * letters + k] + p.character[c] +
                                                  ended_after[i * contexts + c]);
      }
    }
    const auto chosen = morse_alphabet().find(token[position]);
    double best_letter = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < letters; ++k) {
      if (is_letter[k]) best_letter = std::max(best_letter, score[k]);
    }
    const bool clear = clarity[position].mark >= unclear_share * usual_mark &&
                       (!std::isfinite(clarity[position].gap) || clarity[position].gap >= unclear_share * usual_gap);
    // A mark not seen at the level followed, nor clearly at a fainter
    // one, was guessed at, its length and the gaps beside it with it.
    bool faint_mark = false, unseen_mark = false, stretched_mark = false;
    const std::string_view code = find_morse_code(token[position]);
    const std::size_t digit_mark = mark;
    for (std::size_t e = 0; e < code.size() && mark < line.marks.size(); ++e, ++mark) {
      const auto [first, last] = std::pair(line.marks[mark].first, line.marks[mark].last);
      const double nominal = code[e] == '.' ? 1 : style.dash_units;
      const double length = static_cast<double>(last - first) / steps_per_unit;
      stretched_mark = stretched_mark || std::abs(length - nominal) > stretched_mark_spreads * find_length_spread(nominal, style.mark_spread);
      if (!evidence.is_faint(first, last)) continue;
      faint_mark = faint_mark || evidence(first, last) < clear_faint_mark;
      unseen_mark = unseen_mark || evidence(first, last) < seen_faint_mark;
    }
    line.digit_guessed[position] = unseen_mark || position >= line.digits_heard;
    auto weigh = [&](digit_weighing& w, bool among_digits) {
      weighed = score;
      if (among_digits) {
        for (std::size_t k = 0; k < letters; ++k) {
          if (is_letter[k]) weighed[k] = -std::numeric_limits<double>::infinity();
        }
      }
      const double top = *std::max_element(weighed.begin(), weighed.end());
      double probability = 0;
      if (std::isfinite(top) && std::isfinite(weighed[chosen])) {
        double total = 0;
        for (double value : weighed) total += std::exp(value - top);
        probability = std::exp(weighed[chosen] - top) / total;
      }
      if (faint_mark || stretched_mark) probability = std::min(probability, faint_digit_probability);
      // The model's preference among digits nobody heard is no evidence.
      if (position >= line.digits_heard) probability = std::min(probability, unheard_digit_probability);
      w.digit_probability[position] = probability;
      weigh_hex_digits(w.digit_posteriors[position], weighed, top, find_hex_digit(token[position]), probability);
      if (!line.digit_guessed[position] && is_deeply_faded(line)) {
        probability = w.digit_probability[position] = weigh_split_dashes(w.digit_posteriors[position], line, position, digit_mark, evidence);
      }
      w.token_probability *= probability;
    };
    weigh(line.against_all, false);
    weigh(line.where_clear, clear && best_letter <= score[chosen]);
    weigh(line.among_digits, true);
  }
}

}  // namespace

std::vector<read_line> read_lines(std::span<const float> weights, double steps_per_unit, const keying_style& style,
                                  bool text_only, std::span<const faint_evidence> faint, bool open_end) {
  const grammar& g = get_grammar();
  const priors p = make_priors(steps_per_unit, style);
  const std::size_t heard = weights.size();
  const summed_evidence summed = sum_all(weights, faint, open_end ? find_padding(p) : 0);
  const mark_evidence& evidence = summed.marks;
  const forward_pass f = find_best_reading(g, p, evidence, false, !text_only);

  std::vector<read_line> lines = trace_lines(g, p, f, last_digit);
  std::erase_if(lines, [&](const read_line& line) { return line.first >= heard; });
  for (read_line& line : lines) line.digits_heard = count_digits_heard(line, heard);
  // Where every line is much better read as text, there are no digits to weigh.
  if (text_only || !weigh_open_readings(lines, g, p, evidence, heard)) return drop_unheard(std::move(lines), heard);

  const std::vector<float> ended_after = score_after_characters(g, p, evidence);
  for (read_line& line : lines) {
    if (line.open_advantage > open_reading_margin) continue;
    // A line is whole once the word gap after it has been heard.
    line.cut_short = line.last > heard || heard - line.last < static_cast<std::size_t>(std::ceil(7 * style.gap_scale * steps_per_unit));
    weigh_digits(line, p, f, ended_after, evidence, heard, steps_per_unit, style);
    line.take(line.where_clear);
  }
  return drop_unheard(std::move(lines), heard);
}

std::string read_text(std::span<const float> weights, double steps_per_unit, const keying_style& style) {
  const grammar& g = get_grammar();
  const priors p = make_priors(steps_per_unit, style);
  const std::vector<double> sum = sum_evidence(weights);
  const forward_pass f = find_best_reading(g, p, mark_evidence{sum, {}, {}}, true, false);
  const std::vector<read_line> lines = trace_lines(g, p, f, general);
  return lines.empty() ? std::string() : lines.back().text;
}

}  // namespace ondravel::detail
