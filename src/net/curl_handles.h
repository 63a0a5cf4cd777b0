// Owning handles for libcurl objects: each releases its object through the
// matching libcurl call when it goes. An easy handle must leave any multi
// handle it was added to before either is released. Also the one reader of
// parts of a libcurl-parsed URL.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace wm::net {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

using CurlEasy = std::unique_ptr<CURL, EasyDeleter>;
using CurlMulti = std::unique_ptr<CURLM, MultiDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, SlistDeleter>;
using CurlUrl = std::unique_ptr<CURLU, UrlDeleter>;

// Part `part` of the parsed URL `u` (CURLUPART_HOST, CURLUPART_PATH...), or
// "" when it has none.
inline std::string UrlPart(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, 0) != CURLUE_OK || !text) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace wm::net
