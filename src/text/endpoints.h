// The text tools over HTTP: the segmentation and pinyin endpoints and their
// two pages.
//
// The program keeps one FenciService (the segmentation dictionary, loaded from
// "dictionary" in the working directory) and hands it to Mount(); the pinyin
// table is built in. StartTextTools() runs once during start-up, before the
// server serves: it loads the dictionary when the file is there and builds
// the pinyin table.
// A dictionary that exists but cannot be opened is reported on the console
// and the process goes on; the segmentation endpoint then answers -5 and
// tries again on the next request.
//
// The handlers read their fields from the form fields of the request body
// only (URL-encoded or multipart text fields; never the query) and answer with the reply envelope (JSONP when "callback" is given).
// They may be called from any thread; "/tool/ajaxfenci" may wait for a
// dictionary load in progress, so it belongs on the work pool.
#pragma once

#include "net/http_types.h"
#include "text/fenci_service.h"
#include "web/mounts.h"
#include "web/views.h"

namespace wm::text {

// Where the segmentation page's "点击下载" link points: the dictionary the
// static archive carries (built from python3-jieba's dict.txt).
inline constexpr char kDictionaryDownloadUrl[] = "/static/dict/dictionary.txt";

// The dictionary file the program's segmentation service reads.
inline constexpr char kDictionaryFile[] = "dictionary";

// Start-up step: loads `fenci`'s dictionary when present, builds the pinyin
// table.
void StartTextTools(FenciService& fenci);

// Mounts the pages "/tool/hzp" and "/tool/fenci" (views "tool/hzp" and
// "tool/fenci", with their directory rows) and the two endpoints.
// REQUIRES: `views` and `fenci` outlive serving.
void Mount(web::Mounts& mounts, const web::Views& views, FenciService& fenci);

// "/tool/ajaxfenci": field "article"; -5 no dictionary, -1 empty, 1 the
// search-mode words joined by tabs. The optional field "mode" ("precise",
// "full"; "" and "search" are the default) picks another mode; -2 for an
// unknown one.
void ajaxfenci(FenciService& fenci, const net::Request& req, net::Response& res);

// "/tool/ajaxhzp": fields "article" and "aid" ("1", "2", "3"); -1 empty,
// 1 the converted elements joined by blanks.
void ajaxhzp(const net::Request& req, net::Response& res);

}  // namespace wm::text
