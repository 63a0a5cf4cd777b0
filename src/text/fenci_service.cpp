#include "text/fenci_service.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <optional>

#include "text/word_modes.h"

namespace wm::text {
namespace {

// Writes "YYYY/MM/DD HH:MM:SS line" to standard error.
void LogLine(std::string_view line) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::fprintf(stderr, "%s %.*s\n", stamp, int(line.size()), line.data());
}

}  // namespace

FenciService::FenciService(std::string path) : path_(std::move(path)) {}

base::Status FenciService::loadCiKu() {
  std::lock_guard<std::mutex> lock(mu_);
  if (is_seg_) return base::Status::Ok();
  return loadLocked();
}

base::Status FenciService::loadLocked() {
  struct stat st{};
  if (::stat(path_.c_str(), &st) != 0) return base::Status::Ok();
  is_seg_ = true;
  base::Result<Segmenter> loaded = Segmenter::Load(path_, &LogLine, /*keep_cache=*/true);
  if (!loaded.ok()) {
    // Keep serving: the next request tries again.
    is_seg_ = false;
    std::fprintf(stderr, "%s", loaded.message().c_str());
    return loaded.error();
  }
  segmenter_ = std::make_shared<const Segmenter>(std::move(loaded).value());
  return base::Status::Ok();
}

bool FenciService::isSeg() const {
  std::lock_guard<std::mutex> lock(mu_);
  return is_seg_;
}

std::shared_ptr<const Segmenter> FenciService::segmenter() const {
  std::lock_guard<std::mutex> lock(mu_);
  return segmenter_;
}

TextReply FenciService::AjaxFenci(std::string_view article) { return AjaxFenci(article, ""); }

TextReply FenciService::AjaxFenci(std::string_view article, std::string_view mode) {
  std::optional<WordMode> word_mode;
  if (mode == "precise") {
    word_mode = WordMode::kPrecise;
  } else if (mode == "full") {
    word_mode = WordMode::kFull;
  } else if (mode == "engine") {
    word_mode = WordMode::kSearchEngine;
  } else if (!mode.empty() && mode != "search") {
    return {-2, kUnknownModeMsg, std::nullopt};
  }
  std::shared_ptr<const Segmenter> seg;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!is_seg_) (void)loadLocked();
    if (!is_seg_) return {-5, kNoDictionaryMsg, std::nullopt};
    seg = segmenter_;
  }
  if (article.empty()) return {-1, kEmptyArticleMsg, std::nullopt};
  std::string words;
  words.reserve(article.size() + article.size() / 2);
  if (word_mode) {
    AppendModeWords(seg->dictionary(), *word_mode, article, "\t", words);
  } else {
    seg->AppendSearchWords(article, "\t", words);
  }
  return {1, "OK", std::move(words)};
}

}  // namespace wm::text
