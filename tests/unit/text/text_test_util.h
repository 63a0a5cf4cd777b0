// Helpers shared by the wm_text tests: quick segmenters over literal
// dictionary contents (and the shared temporary folder).
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text/dictionary.h"
#include "temp_dir.h"
#include "text/segmenter.h"

namespace wm::text::testing {

using ::wm::test_support::TempDir;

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
