// Helpers shared by the wm_text tests: temporary folders and quick
// segmenters over literal dictionary contents.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "text/dictionary.h"
#include "text/segmenter.h"

namespace wm::text::testing {

// A fresh folder under the system temp folder, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("wm_text_test_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string Write(const std::string& name, std::string_view contents) const {
    const std::string p = (path_ / name).string();
    std::ofstream(p, std::ios::binary) << contents;
    return p;
  }
  std::string Path(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline Segmenter SegmenterOf(std::string_view contents) {
  DictionaryBuilder b;
  b.AddContents(contents);
  return Segmenter(std::make_shared<Dictionary>(std::move(b).Finish()));
}

inline std::vector<std::string> SearchWords(const Segmenter& s, std::string_view text) {
  return s.ListWords(s.Split(text), /*search_mode=*/true);
}

inline std::vector<std::string> PlainWords(const Segmenter& s, std::string_view text) {
  return s.ListWords(s.Split(text), /*search_mode=*/false);
}

}  // namespace wm::text::testing
