// Cookie and header texts of the workbench: the input is a cookie text, a
// NUL, a header text, a NUL and a parameter text. Checks the parsers' shape
// (names free of their separators, values trimmed where promised) and that no
// header the builders produce, once the submission has accepted it as
// sendable, can carry CR, LF or NUL; nor can the Cookie field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "http/request_builder.h"

namespace {

using wm::http::CookiePair;
using wm::http::HeaderLine;

void require(bool ok) {
  if (!ok) std::abort();
}

bool lineSafe(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

void requireLineSafe(const wm::net::OutgoingRequest& req) {
  for (const auto& [name, value] : req.headers) require(lineSafe(name) && lineSafe(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t a = in.find('\0');
  const std::string_view ck = in.substr(0, a);
  std::string_view header, parms;
  if (a != std::string_view::npos) {
    const std::string_view rest = in.substr(a + 1);
    const size_t b = rest.find('\0');
    header = rest.substr(0, b);
    if (b != std::string_view::npos) parms = rest.substr(b + 1);
  }

  const std::vector<CookiePair> cookies = wm::http::ParseCookieText(ck);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const CookiePair& c : cookies) {
    require(c.name.find_first_of(";=") == std::string::npos);
    require(c.value.find(';') == std::string::npos);
    require(c.value.empty() || (!isSpace(c.value.front()) && !isSpace(c.value.back())));
    pairs.emplace_back(c.name, c.value);
  }
  const std::string cookie_field = wm::net::CookieHeaderValue(pairs);
  require(lineSafe(cookie_field));

  for (bool trim : {true, false}) {
    for (const HeaderLine& h : wm::http::ParseHeaderText(header, trim)) {
      require(h.name.find_first_of(":\n") == std::string::npos);
      require(h.value.find('\n') == std::string::npos);
      if (trim) require(h.value.empty() || (!isSpace(h.value.front()) && !isSpace(h.value.back())));
    }
  }

  std::ostringstream console;
  for (const char* cy : {"1", "2", "3"}) {
    auto built = wm::http::BuildSubmission({"post", "http://h/x", std::string(parms), cy, "application/json",
                                                 std::string(header)},
                                                console);
    require(built.ok());
    const wm::net::OutgoingRequest& req = built->request;
    int content_types = 0;
    for (const auto& [name, value] : req.headers) {
      require(!wm::http::IsFramingHeader(name));
      content_types += name == "Content-Type";
    }
    require(content_types == 1);
    if (wm::http::CheckSendable(req).empty()) requireLineSafe(req);
  }

  wm::http::RequestParts job{"http://h/x", "post", std::string(parms), cookies, {}, "1", ""};
  for (const HeaderLine& h : wm::http::ParseHeaderText(header, false)) job.Header[h.name] = h.value;
  auto tmpl = wm::http::HandleRequest(job, console);
  require(tmpl.ok());
  requireLineSafe(*tmpl);
  return 0;
}
