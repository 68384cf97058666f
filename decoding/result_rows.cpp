/*
 * Flattens decoded entries into text rows and reads those rows back as labels, bare values and
 * numbers. The label lists are not written out here: they are found by decoding made-up frames
 * through the same make_result_rows, so they follow the decoders' layouts. Reading a number goes
 * from the row's text through make_bare_value, which drops the unit, to parse_number, which
 * accepts only a text that is a number from end to end.
 */
#include "decoding/result_rows.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <system_error>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "decoding/battery.h"
#include "decoding/type1.h"
#include "decoding/type2.h"

namespace ondravel {

std::vector<result_row> make_result_rows(decoded_data data) {
  std::vector<result_row> rows;
  rows.reserve(data.size() + 4);  // the solar cells' group becomes five rows
  for (decoded_entry& entry : data) {
    // The lambda takes the value by non-const reference so that strings can be moved out; `data`
    // is this function's own copy, so the caller's entries stay intact.
    std::visit(
        [&](auto& value) {
          using value_type = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<value_type, solar_cell_status>) {
            for (auto& [label, on] : value) rows.emplace_back(std::move(label), on ? "True" : "False");
          } else if constexpr (std::is_same_v<value_type, int>) {
            rows.emplace_back(std::move(entry.label), std::to_string(value));
          } else {
            rows.emplace_back(std::move(entry.label), std::move(value));
          }
        },
        entry.value);
  }
  return rows;
}

std::vector<std::string> list_row_labels(std::string_view message_type) {
  // Labels do not depend on the values, so any frame of the type serves.
  const std::string frame(40, '0');
  decoded_data data;
  if (message_type == "Type 1") {
    data = decode_type1(frame);
  } else if (message_type == "Type 2") {
    data = decode_type2(frame);
  } else {
    throw std::invalid_argument("no such message type: " + std::string(message_type));
  }
  std::vector<std::string> labels;
  for (auto& [label, text] : make_result_rows(std::move(data))) labels.push_back(std::move(label));
  return labels;
}

// Takes the unit from the label's last parenthesis and cuts it from the text with the space before
// it. For "3.30 V" under "Battery Voltage (V)" the unit has 1 character, number_size is 6 - 2 = 4,
// and text[4] is the space, which leaves "3.30".
std::string_view make_bare_value(std::string_view label, std::string_view text) {
  if (text == invalid_temperature) return {};
  const auto open = label.rfind(" (");
  if (open != std::string_view::npos && label.ends_with(')')) {
    const std::string_view unit = label.substr(open + 2, label.size() - open - 3);
    // The min keeps the unsigned subtraction from wrapping when the text is shorter than the unit:
    // "5" under "(hours)" gives 0.
    const std::size_t number_size = text.size() - std::min(text.size(), unit.size() + 1);
    if (text.ends_with(unit) && text.size() > unit.size() && text[number_size] == ' ') {
      return text.substr(0, number_size);
    }
  }
  return text;
}

namespace {

// from_chars stops at the first character that does not fit, so the end is compared too; otherwise
// "3.30 mA" would pass as 3.30.
std::optional<double> parse_number(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<std::string> list_numeric_labels() {
  // A label is a number's when its value reads as one in frames of all
  // zeros and of all ones; words and flags never do, and the temperature,
  // which may have no value, has one in at least one of them.
  std::vector<std::string> labels;
  for (const auto decode : {&decode_type1, &decode_type2}) {
    const bool type2 = decode == &decode_type2;
    std::string zeros(40, '0'), ones(40, '1');
    // Bit 24 is forced to the decoder's own type, so both frames stay valid examples of it and
    // differ in the other bits.
    zeros[24] = type2 ? '1' : '0';
    ones[24] = type2 ? '1' : '0';
    const std::vector<result_row> low = make_result_rows(decode(zeros));
    const std::vector<result_row> high = make_result_rows(decode(ones));
    // Starts at 1 to pass over "Message Type". Rows of `low` and `high` are paired by index, which
    // relies on a type's labels and order not depending on its values.
    for (std::size_t i = 1; i < low.size(); ++i) {
      const std::string_view a = make_bare_value(low[i].first, low[i].second);
      const std::string_view b = make_bare_value(high[i].first, high[i].second);
      // An empty value is tolerated in one of the two frames but not in both.
      const bool numbers = (a.empty() || parse_number(a)) && (b.empty() || parse_number(b)) && !(a.empty() && b.empty());
      if (numbers) labels.push_back(low[i].first);
    }
  }
  return labels;
}

std::optional<double> read_row_number(const std::vector<result_row>& rows, std::string_view label) {
  for (const auto& [row_label, text] : rows) {
    if (row_label == label) return parse_number(make_bare_value(row_label, text));
  }
  return std::nullopt;
}

std::string describe_row_source(const row_source& source) {
  // end_bit is exclusive while the text names the last bit read, so [0, 8) prints as "bits 0-7".
  // The range must hold at least one bit.
  const unsigned last_bit = source.end_bit - 1;
  std::string text = source.first_bit == last_bit
                         ? "bit " + std::to_string(source.first_bit)
                         : "bits " + std::to_string(source.first_bit) + "-" + std::to_string(last_bit);
  // A 64-bit value needs at most 16 hexadecimal digits, so to_chars cannot run out of room. It
  // writes lowercase, hence the toupper pass below.
  char hex[24];
  const auto end = std::to_chars(hex, hex + sizeof hex, source.raw, 16).ptr;
  std::string digits(hex, end);
  for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  text += ", raw " + std::to_string(source.raw) + " (0x" + digits + ")";
  if (!source.formula.empty()) text += "; " + source.formula;
  return text;
}

}  // namespace ondravel
