// Test helpers for ondravel-decode: running the command in memory, and a
// folder of its own for each test that writes files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/decode_command.h"

namespace ondravel::testing {

struct run_result {
  std::string out;
  std::string err;
  int status;
};

inline run_result run(const std::vector<std::string>& args, const std::string& stdin_text = "") {
  std::istringstream in(stdin_text);
  std::ostringstream out;
  std::ostringstream err;
  const int status = run_decode_command(args, in, out, err);
  return {out.str(), err.str(), status};
}

// The samples as headerless signed 16-bit little-endian bytes.
inline std::string make_raw_bytes(const std::vector<float>& samples) {
  std::string bytes;
  for (const float sample : samples) {
    const auto value = static_cast<std::int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767));
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>(value >> 8 & 0xFF));
  }
  return bytes;
}

// A fresh folder for each test, removed afterwards: one a test, since ctest
// runs the tests as parallel processes, and one a run of it, since two test
// runs on one machine (two builds, two people) may run the same test at
// once, and one's clean-up would take the other's files away.
class folder_test : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    dir_ = std::filesystem::temp_directory_path() /
           (std::string("ondravel-decode-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
            std::to_string(std::random_device{}()) + "-" + std::to_string(now % 1000000007));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // Windows may refuse to remove a file for a moment after its last handle
    // is closed; a folder left in the temporary directory fails no test.
    std::error_code error;
    for (int attempt = 0; attempt < 20; ++attempt) {
      std::filesystem::remove_all(dir_, error);
      if (!error) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  std::filesystem::path dir_;
};

}  // namespace ondravel::testing
