// The text tools over HTTP: the segmentation and pinyin endpoints and their
// two pages.
//
// The process has one FenciService (the segmentation dictionary, loaded from
// "dictionary" in the working directory) and the built-in pinyin table.
// StartTextTools() runs once during start-up, before the server serves: it
// loads the dictionary when the file is there and builds the pinyin table.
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

namespace wm::text {

// Where the segmentation page's "点击下载" link points: the dictionary the
// static archive carries (built from python3-jieba's dict.txt).
inline constexpr char kDictionaryDownloadUrl[] = "/static/dict/dictionary.txt";

// The process-wide segmentation service over the file "dictionary".
FenciService& ProcessFenci();

// Start-up step: loads the dictionary when present, builds the pinyin table.
void StartTextTools();

// Registers the page handlers "fenci" and "hzp" (views "tool/fenci" and
// "tool/hzp"). Called during start-up, before the route table is built.
void RegisterTextPages();

// "/tool/ajaxfenci": field "article"; -5 no dictionary, -1 empty, 1 the
// search-mode words joined by tabs.
void ajaxfenci(const net::Request& req, net::Response& res);

// "/tool/ajaxhzp": fields "article" and "aid" ("1", "2", "3"); -1 empty,
// 1 the converted elements joined by blanks.
void ajaxhzp(const net::Request& req, net::Response& res);

}  // namespace wm::text
