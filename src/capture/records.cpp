#include "capture/records.h"

#include <atomic>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>

#include "base/ascii.h"
#include "base/go_json.h"
#include "http/bounded_inflate.h"

namespace wm::capture {
namespace {

std::atomic<int64_t> g_uid{0};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

void appendKey(std::string& out, const char* key) {
  out += '"';
  out += key;
  out += "\":";
}

// Writes the twelve Hp keys in order.
std::string hp(int64_t uuid, const CaptureUrl& url, std::string_view method, std::string_view param, int code,
               std::string_view header, std::string_view body, std::string_view ip, int state) {
  std::string out;
  out.reserve(160 + header.size() + body.size() + param.size() + url.path.size());
  out += '{';
  appendKey(out, "Uuid");
  out += std::to_string(uuid);
  out += ',';
  appendKey(out, "Url");
  base::AppendGoJsonString(out, url.host);
  out += ',';
  appendKey(out, "Protocol");
  base::AppendGoJsonString(out, url.scheme);
  out += ',';
  appendKey(out, "Host");
  out += "\"\",";
  appendKey(out, "Method");
  base::AppendGoJsonString(out, method);
  out += ',';
  appendKey(out, "Path");
  base::AppendGoJsonString(out, DecodedPath(url));
  out += ',';
  appendKey(out, "Param");
  base::AppendGoJsonString(out, param);
  out += ',';
  appendKey(out, "Code");
  out += std::to_string(code);
  out += ',';
  appendKey(out, "Header");
  base::AppendGoJsonString(out, header);
  out += ',';
  appendKey(out, "Body");
  base::AppendGoJsonString(out, body);
  out += ',';
  appendKey(out, "Ip");
  base::AppendGoJsonString(out, ip);
  out += ',';
  appendKey(out, "State");
  out += std::to_string(state);
  out += '}';
  return out;
}

}  // namespace

int64_t NextUid() { return g_uid.fetch_add(1, std::memory_order_relaxed) + 1; }

bool ParseTarget(std::string_view target, CaptureUrl& url) {
  std::string_view rest = target;
  if (rest.empty() || rest.front() != '/') {
    // Absolute form: the scheme and authority are checked by the URL parser;
    // path and query are taken as sent.
    const auto scheme_end = rest.find("://");
    if (scheme_end == std::string_view::npos) return false;
    const auto path_start = rest.find_first_of("/?", scheme_end + 3);
    const std::string_view origin = rest.substr(0, path_start);
    auto parsed = boost::urls::parse_uri(boost::core::string_view(origin.data(), origin.size()));
    if (parsed.has_error() || !parsed->has_authority() || parsed->encoded_host().empty() ||
        parsed->has_userinfo()) {
      return false;
    }
    url.scheme = std::string(parsed->scheme());
    url.host = std::string(parsed->encoded_host_and_port());
    rest = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  }
  const auto q = rest.find('?');
  url.path = std::string(rest.substr(0, q));
  if (q != std::string_view::npos) url.raw_query = std::string(rest.substr(q + 1));
  return true;
}

std::string CanonicalHeaderName(std::string_view name) {
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '-';
    if (!ok) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    upper = c == '-';
  }
  return out;
}

std::string HeadText(std::string_view first_line, const boost::beast::http::fields& fields, std::string_view host) {
  std::string out(first_line);
  out += "\r\n";
  if (!host.empty()) {
    out += "Host: ";
    out += host;
    out += "\r\n";
  }
  for (const auto& f : fields) {
    if (!host.empty() && f.name() == boost::beast::http::field::host) continue;
    const auto name = f.name_string();
    out += CanonicalHeaderName(std::string_view(name.data(), name.size()));
    out += ": ";
    out.append(f.value().data(), f.value().size());
    out += "\r\n";
  }
  return out;
}

int StatusFromHead(std::string_view head) {
  const std::string_view line = head.substr(0, head.find("\r\n"));
  for (size_t i = 0; i + 3 <= line.size(); ++i) {
    if (isDigit(line[i]) && isDigit(line[i + 1]) && isDigit(line[i + 2])) {
      return (line[i] - '0') * 100 + (line[i + 1] - '0') * 10 + (line[i + 2] - '0');
    }
  }
  return 999;
}

std::string CodingFromHead(std::string_view head) {
  static constexpr std::string_view kName = "Content-Encoding:";
  std::string coding;
  while (!head.empty()) {
    const auto end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
    for (size_t at = line.find(kName); at != std::string_view::npos; at = line.find(kName, at + 1)) {
      std::string_view value = line.substr(at + kName.size());
      value = value.substr(0, value.find('\n'));
      if (value.size() < 3) continue;
      coding = std::string(base::Trim(value.substr(0, 10), base::kAsciiSpace));
      break;
    }
  }
  return coding;
}

std::string DecodedPath(const CaptureUrl& url) {
  auto pct = boost::urls::make_pct_string_view(boost::core::string_view(url.path.data(), url.path.size()));
  if (pct.has_error()) return url.path;
  return pct->decode();
}

bool FillRequestHead(RequestMess& rec, const boost::beast::http::request_header<>& head) {
  const auto method = head.method_string();
  rec.Method.assign(method.data(), method.size());
  const auto target = head.target();
  const bool parsed = ParseTarget(std::string_view(target.data(), target.size()), rec.Url);
  const auto host_field = head[boost::beast::http::field::host];
  std::string host(host_field.data(), host_field.size());
  if (host.empty()) host = rec.Url.host;
  rec.Header = HeadText(rec.Method + " " + OriginTarget(rec.Url) + " HTTP/1.1", head, host);
  return parsed;
}

std::string OriginTarget(const CaptureUrl& url) {
  return (url.path.empty() ? "/" : url.path) + (url.raw_query.empty() ? "" : "?" + url.raw_query);
}

void FillResponseHead(ResponseMess& out, const boost::beast::http::response_header<>& head) {
  const auto reason = head.reason();
  out.Header = HeadText("HTTP/" + std::to_string(head.version() / 10) + "." + std::to_string(head.version() % 10) +
                            " " + std::to_string(head.result_int()) + " " + std::string(reason.data(), reason.size()),
                        head);
  out.Code = StatusFromHead(out.Header);
  out.Cencoding = CodingFromHead(out.Header);
}

http::DecodedBody DecodedBody(const ResponseMess& res) {
  return http::InflateBounded(res.Cencoding, res.Body, kShownBodyLimit);
}

void AppendBodyNotes(const ResponseMess& res, http::DecodedBody& shown) {
  if (shown.cut) {
    shown.text += "\n\n[解码后的正文超过 " + std::to_string(kShownBodyLimit) + " 字节，其后部分未显示]";
  }
  if (res.body_left_out > 0) {
    shown.text += "\n\n[正文只抓取了前 " + std::to_string(res.Body.size()) + " 字节，其后 " +
                  std::to_string(res.body_left_out) + " 字节未抓取]";
  }
}

std::string ShownBody(const ResponseMess& res) {
  http::DecodedBody shown = DecodedBody(res);
  AppendBodyNotes(res, shown);
  return std::move(shown.text);
}

std::string RequestHp(const RequestMess& req, std::string_view text) {
  return hp(req.Uid, req.Url, req.Method, text, 0, req.Header, "", req.Ip, 1);
}

std::string ResponseHp(const ResponseMess& res, std::string_view text) {
  return hp(res.Uid, res.Url, "", "", res.Code, res.Header, text, "", 2);
}

}  // namespace wm::capture
