#include "decoding/result_rows.h"

#include <string>
#include <type_traits>

namespace ondravel {

std::vector<result_row> make_result_rows(const decoded_data& data) {
  std::vector<result_row> rows;
  for (const decoded_entry& entry : data) {
    std::visit(
        [&](const auto& value) {
          using value_type = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<value_type, solar_cell_status>) {
            for (const auto& [label, on] : value) rows.emplace_back(label, on ? "True" : "False");
          } else if constexpr (std::is_same_v<value_type, int>) {
            rows.emplace_back(entry.label, std::to_string(value));
          } else {
            rows.emplace_back(entry.label, value);
          }
        },
        entry.value);
  }
  return rows;
}

}  // namespace ondravel
