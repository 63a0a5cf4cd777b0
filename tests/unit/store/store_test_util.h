// Helpers shared by the store tests: raw access to data file bytes and the
// consistency check (and the shared temporary folder).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "store/bolt/db.h"
#include "temp_dir.h"

namespace wm::store::testing {

using ::wm::test_support::TempDir;

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs the consistency check on the current state and returns its lines joined.
inline std::string CheckErrors(bolt::DB& db) {
  auto tx = db.Begin(false);
  if (!tx.ok()) return "begin: " + tx.message();
  std::string out;
  for (const auto& e : (*tx)->Check()) out += e + "\n";
  return out;
}

}  // namespace wm::store::testing
