// Fuzzes what a press of Decode does with a line of text, and checks that the
// outcome is exactly one of: the length refusal, a parse error naming the
// token, a whole Type 1 result or a whole Type 2 result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "decoding/beacon.h"
#include "decoding/result_rows.h"
#include "decoding/text.h"
#include "decoding/type1.h"

namespace {

// Aborting ends the process at once, so the fuzzer records the input as a crash and no catch block
// can swallow the failure. Unlike assert, it also works in builds with NDEBUG.
void require(bool condition) {
  if (!condition) std::abort();
}

void check_type1(const ondravel::decoded_data& data) {
  // The message type and the nine fields of the layout.
  require(data.size() == 10);
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i == 8) {
      require(data[i].label == ondravel::solar_cells_label);
      require(std::get<ondravel::solar_cell_status>(data[i].value).size() == 5);
    } else if (i == 9) {
      const int hours = std::get<int>(data[i].value);
      // Four bits hold at most 15.
      require(hours >= 0 && hours <= 15);
    } else {
      require(!std::get<std::string>(data[i].value).empty());
    }
  }
  // The solar group's single entry becomes five rows, so 10 entries give 9 + 5 = 14.
  require(ondravel::make_result_rows(data).size() == 14);
}

void check_type2(const ondravel::decoded_data& data) {
  require(data.size() == 13);
  for (const auto& entry : data) require(!std::get<std::string>(entry.value).empty());
  // No entry is nested here, so entries and rows match one to one.
  require(ondravel::make_result_rows(data).size() == 13);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  // Works out the token separately, so that each outcome below can be checked against it.
  const std::string token = ondravel::extract_hexadecimal(ondravel::normalize_beacon_text(text));
  try {
    const ondravel::decoded_data data = ondravel::decode_beacon(text);
    // A decoded token is plain hexadecimal digits, so its bytes equal its characters. The refusals
    // below count characters, since their token may hold multi-byte ones.
    require(token.size() == ondravel::token_length);
    require(data.front().label == "Message Type");
    const std::string& type = std::get<std::string>(data.front().value);
    if (type == "Type 1") {
      check_type1(data);
    } else {
      require(type == "Type 2");
      check_type2(data);
    }
  } catch (const ondravel::token_length_error& e) {
    require(ondravel::count_characters(token) != ondravel::token_length);
    require(std::string_view(e.what()) == "The hexadecimal string must have 10 characters.");
  } catch (const ondravel::parse_error& e) {
    require(ondravel::count_characters(token) == ondravel::token_length);
    // The message quotes the token in its printable form, so the raw token could fail to match.
    require(std::string_view(e.what()).find('"' + ondravel::detail::make_printable(token) + '"') != std::string_view::npos);
  }
  return 0;
}
