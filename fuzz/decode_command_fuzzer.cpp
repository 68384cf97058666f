// Fuzzes ondravel-decode with arbitrary bytes as its standard input, in each
// format, and checks that the formats agree: the same status, one JSON
// record per line that is not skipped, and each of those either a CSV row
// or a refusal on standard error, in the same order of line numbers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/decode_command.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

struct result {
  std::vector<std::string> out_lines;
  std::vector<std::string> err_lines;
  int status;
};

std::vector<std::string> split_lines(const std::string& text, const std::string& separator) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + separator.size()) {
    lines.push_back(text.substr(start, end - start));
  }
  require(start == text.size());  // every record ends with its separator
  return lines;
}

result run(const std::string& format, const std::string& input, const std::string& separator) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  const int status = ondravel::run_decode_command({"--format", format}, in, out, err);
  return {split_lines(out.str(), separator), split_lines(err.str(), "\n"), status};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(bytes), size);
  const result jsonl = run("jsonl", input, "\n");
  const result csv = run("csv", input, "\r\n");
  require(jsonl.status == 0 || jsonl.status == 1);
  require(csv.status == jsonl.status);
  require(jsonl.err_lines.empty());
  require(!csv.out_lines.empty());  // the header

  std::vector<long long> decoded;
  std::vector<long long> refused;
  long long previous = 0;
  for (const std::string& line : jsonl.out_lines) {
    const auto record = nlohmann::json::parse(line);
    const long long number = record.at("line").get<long long>();
    require(number > previous);
    previous = number;
    (record.contains("error") ? refused : decoded).push_back(number);
  }
  require(jsonl.status == (refused.empty() ? 0 : 1));
  require(csv.out_lines.size() == decoded.size() + 1);
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    require(csv.out_lines[i + 1].starts_with(std::to_string(decoded[i]) + ','));
  }
  require(csv.err_lines.size() == refused.size());
  for (std::size_t i = 0; i < refused.size(); ++i) {
    require(csv.err_lines[i].starts_with("<stdin>:" + std::to_string(refused[i]) + ": "));
  }
  return 0;
}
