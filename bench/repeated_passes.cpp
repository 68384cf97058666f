// How a pass's repeated lines help: passes of several beacon lines in white
// noise, each line read alone and then combined with the earlier lines of
// its pass as a hearing session combines them. Three kinds of pass: one
// token throughout, two tokens in turn (Type 1 and Type 2 lines), and a
// token whose last digit changes now and then, as slowly changing telemetry
// does.
//
// Usage: repeated_passes [--count N] [--lines N] [--from DB] [--to DB]
//                        [--step DB] [--seed S] [--jobs N] [--verbose]
//                        [--fade HZ:DB] [--rayleigh HZ[:DB]]
// --fade and --rayleigh fade every pass as a tumbling satellite's spin or
// a scattering path does.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "morse/demodulate.h"
#include "morse/repeats.h"
#include "test_signal/synthesize.h"

namespace {

// Synthesis and demodulator both take this rate, so a change here keeps the two in step.
constexpr int sample_rate = 8000;
// The order matters: the ticking pass finds a digit's place here and moves one place on.
constexpr std::string_view hex = "0123456789ABCDEF";

// The defaults give SNRs of 0, -4, -8 and -12 dB for three kinds of pass, so 12 cells of 20
// passes, 240 passes in all.
struct options {
  int count = 20;
  int lines = 5;
  double from_db = 0, to_db = -12, step_db = 4;
  std::uint64_t seed = 1;
  int jobs = 2;
  bool verbose = false;
  double fade_hz = 0, fade_db = 0;
  double rayleigh_hz = 0;
  // Empty when no depth was given, which is different from a depth of 0; the table's heading also
  // prints the depth only when it is set.
  std::optional<double> rayleigh_db;
};

enum class kind { same, alternating, ticking };
const char* name_of(kind k) { return k == kind::same ? "same" : k == kind::alternating ? "alternating" : "ticking"; }

// Serves twice: a worker fills one as the tally of a single pass, and main sums those into the
// cell that becomes a table row. A new counter must therefore also be added to the summing in
// main.
struct cell {
  kind what = kind::same;
  double snr_db = 0;
  int passes = 0, keyed = 0;
  int alone_exact = 0, alone_confident = 0, alone_wrong = 0;  // lines read alone: exact, confident and exact, confidently wrong
  int combined_exact = 0, combined_confident = 0, combined_wrong = 0;
  int passes_confident = 0;  // passes in which some line gave its token confidently, combined
  int passes_confident_alone = 0;
  int overcounted = 0;  // lines whose count took in lines of another token
  std::string log;
};

// A token is the last ten characters of a line. Shorter text is returned whole, which keeps the
// subtraction from wrapping below zero.
std::string last_token(const std::string& text) { return text.size() >= 10 ? text.substr(text.size() - 10) : text; }

// The keyed lines' spans: marks more than 2 s apart belong to different lines.
std::vector<std::pair<double, double>> find_line_spans(const std::vector<ondravel::keyed_mark>& marks) {
  std::vector<std::pair<double, double>> spans;
  for (std::size_t k = 0; k < marks.size(); ++k) {
    // The test of k comes first because the first mark has no predecessor. After a mark ending at
    // 10.0 s, one starting at 11.5 s extends the span and one starting at 12.5 s opens a new one.
    // The marks must be in time order.
    if (k == 0 || marks[k].start_seconds - marks[k - 1].end_seconds > 2) {
      spans.push_back({marks[k].start_seconds, marks[k].end_seconds});
    } else {
      spans.back().second = marks[k].end_seconds;
    }
  }
  return spans;
}

// Touches no shared state: it writes only to c and draws from its own generator, so a pass gives
// the same counts whichever thread runs it and in whatever order.
void measure_pass(cell& c, int index, const options& o) {
  // The SNR enters as a whole number, 500 for 0 dB and 460 for -4 dB; adding 50 keeps it from
  // being negative down to -50 dB. The kind of pass is left out, so pass 3 at -4 dB has the same
  // first line, tone and drift in all three kinds.
  const std::uint64_t seed = o.seed * 1000003 + static_cast<std::uint64_t>((c.snr_db + 50) * 10) * 10007 + index;
  std::mt19937_64 random(seed);
  // Both lines are drawn even where the second goes unused, so that the draws after them match
  // between the kinds.
  const std::string first = ondravel::make_beacon_line(random), second = ondravel::make_beacon_line(random);
  ondravel::synthesis s;
  s.sample_rate = sample_rate;
  s.wpm = 20;
  s.tone_hz = std::uniform_real_distribution<double>(600, 800)(random);
  s.drift_hz_per_second = std::uniform_real_distribution<double>(-5, 5)(random);
  s.jitter = 0.05;
  s.edge_seconds = 0.005;
  s.snr_db = c.snr_db;
  s.fade_hz = o.fade_hz;
  s.fade_depth_db = o.fade_db;
  s.rayleigh_hz = o.rayleigh_hz;
  s.rayleigh_depth_db = o.rayleigh_db;
  std::string ticking = first;
  for (int k = 0; k < o.lines; ++k) {
    if (c.what == kind::same) s.lines.push_back(first);
    if (c.what == kind::alternating) s.lines.push_back(k % 2 == 0 ? first : second);
    if (c.what == kind::ticking) {
      // The first line stays as drawn; later ones have an even chance of a change. The digit is a
      // reference into ticking, so a change carries over to the following lines. F wraps to 0: (15
      // + 1) % 16.
      if (k > 0 && std::bernoulli_distribution(0.5)(random)) {
        char& digit = ticking.back();
        digit = hex[(hex.find(digit) + 1) % 16];
      }
      s.lines.push_back(ticking);
    }
  }
  std::vector<ondravel::keyed_mark> marks;
  const std::vector<float> samples = ondravel::synthesize_beacon(s, random, &marks);
  const std::vector<std::pair<double, double>> spans = find_line_spans(marks);
  std::vector<ondravel::heard_line> heard;
  // Audio the demodulator rejects leaves heard empty. The pass and its keyed lines still count
  // below, so it lowers the percentages instead of dropping out of them.
  try {
    heard = ondravel::demodulate_morse(samples, sample_rate);
  } catch (const ondravel::audio_error&) {
  }
  // The token keyed where a line was heard; empty where none was.
  const auto find_truth = [&](const ondravel::heard_line& h) {
    // Starting from zero rules out spans that don't touch the heard line, whose overlap is
    // negative. A line heard from 10 to 30 s against spans 0 to 12 and 15 to 28 overlaps them by 2
    // and 13 s and gets the second one's token.
    double most = 0;
    std::string truth;
    for (std::size_t k = 0; k < spans.size() && k < s.lines.size(); ++k) {
      const double overlap = std::min(h.end_seconds, spans[k].second) - std::max(h.start_seconds, spans[k].first);
      if (overlap > most) most = overlap, truth = last_token(s.lines[k]);
    }
    return truth;
  };
  // Fresh for this pass, so nothing is combined across passes.
  ondravel::repeated_lines repeats;
  std::vector<std::string> truths;  // of the lines heard so far
  bool any_confident = false, any_confident_alone = false;
  c.passes += 1;
  c.keyed += static_cast<int>(s.lines.size());
  for (const ondravel::heard_line& alone : heard) {
    const std::string truth = find_truth(alone);
    // Stored before the count below, which must include the current line.
    truths.push_back(truth);
    // Lines go in as heard, in order and whether right or wrong, since the combiner isn't told the
    // truth.
    const ondravel::heard_line combined = repeats.combine_line(alone);
    const bool alone_right = last_token(alone.text) == truth, combined_right = last_token(combined.text) == truth;
    const bool alone_sure = alone.token_confidence >= ondravel::confident_token;
    const bool combined_sure = combined.token_confidence >= ondravel::confident_token;
    c.alone_exact += alone_right;
    c.alone_confident += alone_right && alone_sure;
    c.alone_wrong += !alone_right && alone_sure;
    c.combined_exact += combined_right;
    c.combined_confident += combined_right && combined_sure;
    c.combined_wrong += !combined_right && combined_sure;
    any_confident = any_confident || (combined_right && combined_sure);
    any_confident_alone = any_confident_alone || (alone_right && alone_sure);
    // In an alternating pass A, B, A the third line has two true hearings so far; a heard_times of
    // 3 means a line of B was taken in.
    const auto same = std::count(truths.begin(), truths.end(), truth);
    if (combined.heard_times > same) ++c.overcounted;
    // Logs lines that are sure but wrong, right but unsure, or overcounted.
    if (o.verbose && (combined_sure != combined_right || combined.heard_times > same)) {
      char text[300];
      std::snprintf(text, sizeof text, "  %s %+.0f dB pass %d: keyed %s, alone %s %.4f, combined %s %.4f heard %d times\n",
                    name_of(c.what), c.snr_db, index, truth.c_str(), last_token(alone.text).c_str(), alone.token_confidence,
                    last_token(combined.text).c_str(), combined.token_confidence, combined.heard_times);
      c.log += text;
    }
  }
  c.passes_confident += any_confident;
  c.passes_confident_alone += any_confident_alone;
}

options parse(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Steps i past the value, so the loop doesn't read it as an option.
    const auto next = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--count") o.count = std::atoi(next());
    else if (a == "--lines") o.lines = std::atoi(next());
    else if (a == "--from") o.from_db = std::atof(next());
    else if (a == "--to") o.to_db = std::atof(next());
    else if (a == "--step") o.step_db = std::atof(next());
    else if (a == "--seed") o.seed = std::strtoull(next(), nullptr, 10);
    else if (a == "--jobs") o.jobs = std::max(1, std::atoi(next()));
    else if (a == "--verbose") o.verbose = true;
    else if (a == "--fade" && std::sscanf(next(), "%lf:%lf", &o.fade_hz, &o.fade_db) == 2) {}
    else if (a == "--rayleigh") {
      double depth = 0;
      // "2:10" reads two numbers and sets the depth; "2" reads one, setting the rate and leaving
      // the depth empty.
      if (std::sscanf(next(), "%lf:%lf", &o.rayleigh_hz, &depth) == 2) o.rayleigh_db = depth;
    }
    else {
      // Also reached by a --fade value that isn't two numbers joined by a colon, as its branch
      // then fails.
      std::fprintf(stderr, "usage: repeated_passes [--count N] [--lines N] [--from DB] [--to DB] [--step DB] [--seed S] "
                           "[--jobs N] [--verbose] [--fade HZ:DB] [--rayleigh HZ[:DB]]\n");
      std::exit(2);
    }
  }
  // A step of zero or less would keep main's SNR loop from ending.
  if (o.count < 1 || o.lines < 1 || o.step_db <= 0) {
    std::fprintf(stderr, "--count, --lines and --step must be positive\n");
    std::exit(2);
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const options o = parse(argc, argv);
  std::vector<cell> cells;
  for (kind k : {kind::same, kind::alternating, kind::ticking}) {
    // The small slack keeps the last SNR in when repeated subtraction of a fractional step lands
    // just below it.
    for (double snr = o.from_db; snr >= o.to_db - 1e-9; snr -= o.step_db) {
      cells.emplace_back();
      cells.back().what = k;
      cells.back().snr_db = snr;
    }
  }
  // One pass at a time from any cell, so that both cores stay busy.
  std::vector<std::pair<std::size_t, int>> work;
  for (std::size_t c = 0; c < cells.size(); ++c) {
    for (int i = 0; i < o.count; ++i) work.push_back({c, i});
  }
  // One lock per cell, so threads adding to different cells don't wait for each other.
  std::vector<std::mutex> locks(cells.size());
  std::atomic<std::size_t> next = 0;
  std::vector<std::thread> threads;
  for (int j = 0; j < o.jobs; ++j) {
    threads.emplace_back([&] {
      // The atomic increment hands an index to one thread only; a thread ends when its index is
      // past the work.
      for (std::size_t w; (w = next++) < work.size();) {
        cell result;
        result.what = cells[work[w].first].what;
        result.snr_db = cells[work[w].first].snr_db;
        measure_pass(result, work[w].second, o);
        // Taken after the slow measurement and held to the end of the iteration, covering the sums
        // below.
        std::lock_guard lock(locks[work[w].first]);
        cell& c = cells[work[w].first];
        c.passes += result.passes, c.keyed += result.keyed;
        c.alone_exact += result.alone_exact, c.alone_confident += result.alone_confident, c.alone_wrong += result.alone_wrong;
        c.combined_exact += result.combined_exact, c.combined_confident += result.combined_confident;
        c.combined_wrong += result.combined_wrong;
        c.passes_confident += result.passes_confident, c.passes_confident_alone += result.passes_confident_alone;
        c.overcounted += result.overcounted;
        // Appended as passes finish, so with several jobs the log's order can vary between runs
        // while the counts don't.
        c.log += result.log;
      }
    });
  }
  // The cells are read without locks from here on, which needs the threads to be finished.
  for (std::thread& t : threads) t.join();
  std::printf("%d passes of %d lines a cell, 20 WPM, white noise", o.count, o.lines);
  if (o.fade_hz > 0) std::printf(", spin fades %.0f dB deep at %g Hz", o.fade_db, o.fade_hz);
  if (o.rayleigh_hz > 0) std::printf(", Rayleigh fading at %g Hz", o.rayleigh_hz);
  if (o.rayleigh_db) std::printf(" at most %.0f dB deep", *o.rayleigh_db);
  std::printf("\n");
  std::printf("%-12s %6s | %-27s | %-27s | %-21s | %s\n", "pass", "SNR", "lines alone: exact conf wrong",
              "combined: exact conf wrong", "passes with token conf", "overcounted");
  std::printf("%-12s %6s | %8s %8s %8s | %8s %8s %8s | %10s %10s | %s\n", "", "", "", "", "", "", "", "", "alone", "combined", "");
  for (const cell& c : cells) {
    // At least 1 to avoid dividing by zero, and double so the percentages keep their fractions.
    // Line percentages are of lines keyed, not heard, so missed lines count against them.
    const double keyed = std::max(1, c.keyed), passes = std::max(1, c.passes);
    std::printf("%-12s %+5.0f  | %7.0f%% %7.0f%% %8d | %7.0f%% %7.0f%% %8d | %9.0f%% %9.0f%% | %d\n", name_of(c.what), c.snr_db,
                100 * c.alone_exact / keyed, 100 * c.alone_confident / keyed, c.alone_wrong, 100 * c.combined_exact / keyed,
                100 * c.combined_confident / keyed, c.combined_wrong, 100 * c.passes_confident_alone / passes,
                100 * c.passes_confident / passes, c.overcounted);
  }
  for (const cell& c : cells) std::fputs(c.log.c_str(), stdout);
  return 0;
}
