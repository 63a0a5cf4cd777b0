// FenciService: the process's segmentation dictionary and the logic of the
// segmentation endpoint.
//
// The dictionary file (by default "dictionary" in the working directory) is
// loaded by loadCiKu(), at start-up and, while none is loaded, again on each
// segmentation request. isSeg becomes true when the file has been found and
// opened and is never reset afterwards: once set, no further load is tried,
// even if the file is replaced or removed. A file that exists but cannot be
// opened leaves isSeg false, so the next request tries again. A large
// dictionary is kept built beside the file ("dictionary.cache", see
// DictionaryCache) and read from there at the next start while the file
// stays the same.
//
// Thread rules: every method may be called from any thread. Loads run under
// one lock; a request that arrives during a load waits for it, so no request
// sees a partly loaded dictionary and no second load starts. After loading,
// requests segment concurrently over the shared immutable dictionary.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "text/segmenter.h"
#include "text/text_reply.h"

namespace wm::text {

inline constexpr char kNoDictionaryMsg[] =
    "没有加载分词词库，请先下载分词词库，放到对应的目录下";

inline constexpr char kUnknownModeMsg[] = "未知的分词模式";

class FenciService {
 public:
  // `path` is the dictionary file name handed to the segmenter's loader.
  explicit FenciService(std::string path = "dictionary");

  // If `path` exists (stat succeeds), sets isSeg and loads it. Returns an
  // error (already printed on standard error) when the file cannot be
  // opened; OK otherwise, including when there is no file.
  base::Status loadCiKu();

  bool isSeg() const;

  // The logic of "/tool/ajaxfenci" for the body field "article":
  //   -5 kNoDictionaryMsg when no dictionary is loaded and none can be now;
  //   -1 "参数不能为空" when the article is empty;
  //    1 "OK" with the search-mode words joined by one tab each.
  TextReply AjaxFenci(std::string_view article);

  // The same with a segmentation mode: "" or "search" as above, "precise",
  // "full" or "engine" (the search engine mode, word_modes.h) with the words
  // joined by one tab each; any other mode answers -2 kUnknownModeMsg.
  TextReply AjaxFenci(std::string_view article, std::string_view mode);

  // The loaded segmenter, or null while none is.
  std::shared_ptr<const Segmenter> segmenter() const;

 private:
  base::Status loadLocked();

  const std::string path_;
  mutable std::mutex mu_;
  bool is_seg_ = false;                        // guarded by mu_
  std::shared_ptr<const Segmenter> segmenter_;  // guarded by mu_
};

}  // namespace wm::text
