#include "workbench/submit.h"

#include <boost/url/parse.hpp>
#include <chrono>
#include <iostream>
#include <map>
#include <sstream>
#include <variant>

#include "base/ascii.h"
#include "base/work_pool.h"
#include "net/form.h"
#include "net/http_client.h"
#include "store/workspace.h"
#include "web/reply.h"
#include "http/body_decoder.h"
#include "http/env_subst.h"
#include "workbench/exchange_timing.h"
#include "workbench/history_endpoints.h"
#include "workbench/proxy_probe.h"
#include "http/request_builder.h"

namespace wm::workbench {
namespace {

constexpr long kTimeoutMs = 30'000;
constexpr auto kProxyProbeTimeout = std::chrono::seconds(10);

// RFC 6265 default-path of a URL path: its directory part, "/" for one
// segment or none.
std::string defaultCookiePath(std::string_view path) {
  if (path.empty() || path.front() != '/') return "/";
  const size_t last = path.rfind('/');
  if (last == 0) return "/";
  return std::string(path.substr(0, last));
}

// Console lines from concurrent submissions stay whole.
void consoleLine(const std::string& text) {
  std::cout << (text + "\n") << std::flush;
}

store::HeaderMap headerMap(const std::vector<std::pair<std::string, std::string>>& lines) {
  store::HeaderMap out;
  for (const auto& [name, value] : lines) out[http::CanonicalHeaderKey(name)].push_back(value);
  return out;
}

// The request's header map as it went out in the first exchange: the
// fields of the built request, and the one Cookie field the client wrote
// (the header text's Cookie merged with the cookie text's cookies).
store::HeaderMap sentHeaderMap(const net::OutgoingRequest& out, const std::string& first_sent_head) {
  std::vector<std::pair<std::string, std::string>> lines;
  for (const auto& line : out.headers) {
    if (http::CanonicalHeaderKey(line.first) != "Cookie") lines.push_back(line);
  }
  store::HeaderMap map = headerMap(lines);
  for (const auto& [name, value] : net::ParseHeadLines(first_sent_head)) {
    if (base::EqualFoldAscii(name, "Cookie")) map["Cookie"].push_back(value);
  }
  return map;
}

// The form of one submission as the workbench page posts it. The wire
// names are the page's; the members say what each field holds.
struct Submission {
  std::string posted_url;    // "url" as posted: the history key and the record keep it
  std::string url;           // "url" trimmed, then substituted and normalised
  std::string method;        // "seltype"
  std::string params;        // "parms": the body, or the query of a GET
  std::string cookie_text;   // "ck": name=value pairs
  std::string header_text;   // "header": one "Name: value" a line
  std::string proxy;         // "proxy": host:port, or empty for none
  std::string charset;       // "code": "gbk" converts the answer to UTF-8
  std::string body_kind;     // "cy": how params become the body
  std::string content_type;  // "ct"
  std::string body_fields;   // "bkv": the page's key/value editor state, only stored
  std::string header_cid;    // "hcid": page state, only stored
  std::string cookie_cid;    // "cookcid": page state, only stored
  std::string decompress;    // "jieya": "1" decodes the answer's content coding
  std::string env_id;        // "newenv": the environment to substitute, "-1" for none
};

// An answer that ends the submission early: the reply envelope's code,
// message and data (null, or "" where the page expects a text).
struct EarlyReply {
  int code;
  std::string msg;
  base::Json data = nullptr;
};

template <typename T>
using StepResult = std::variant<T, EarlyReply>;

Submission readSubmission(const net::Request& req) {
  const net::FormValues form = net::ParsePostForm(req);
  Submission s;
  s.posted_url = form.Get("url");
  s.url = std::string(base::Trim(s.posted_url, base::kAsciiSpace));
  s.method = form.Get("seltype");
  s.params = form.Get("parms");
  s.cookie_text = form.Get("ck");
  s.header_text = form.Get("header");
  s.proxy = form.Get("proxy");
  s.charset = form.Get("code");
  s.body_kind = form.Get("cy");
  s.content_type = form.Get("ct");
  s.body_fields = form.Get("bkv");
  s.header_cid = form.Get("hcid");
  s.cookie_cid = form.Get("cookcid");
  s.decompress = form.Get("jieya");
  s.env_id = form.Get("newenv");
  return s;
}

// Substitutes the chosen environment's variables into the address, cookie,
// header, body and proxy texts. A failed substitution is reported on the
// console and leaves every text as posted.
void applyEnvironment(Submission& s, store::NewBolt* db) {
  if (s.env_id == "-1") return;
  std::map<std::string, std::string> texts = {
      {"requrl", s.url}, {"ck", s.cookie_text}, {"header", s.header_text}, {"parms", s.params}, {"proxy", s.proxy}};
  auto substituted = http::upEnv(texts, s.env_id, db);
  if (!substituted.ok()) {
    consoleLine(substituted.message());
    return;
  }
  s.url = texts["requrl"];
  s.cookie_text = texts["ck"];
  s.header_text = texts["header"];
  s.params = texts["parms"];
  s.proxy = texts["proxy"];
}

// The client's settings for one submission: its own cookie jar pre-filled
// with the cookie text's cookies for the target, 30 s for the whole
// exchange, at most 10 redirects, certificates checked, the user's proxy or
// none. Normalises `s.url` on the way.
StepResult<net::ClientOptions> clientOptions(Submission& s, const std::string& version) {
  net::ClientOptions options;
  options.timeout_ms = kTimeoutMs;
  options.follow_redirects = true;
  options.max_redirects = 10;
  options.verify_tls = true;
  options.use_env_proxy = false;
  options.cookie_engine = true;
  options.http11_only = true;
  options.user_agent = DefaultUserAgent(version);
  options.http_only = true;
  options.plain_headers = true;
  options.accept_gzip = true;
  options.split_body_errors = true;

  auto normalized = http::NormalizeAddress(s.url);
  if (!normalized.ok()) return EarlyReply{-3, "提交的地址有问题,错误:" + normalized.message(), ""};
  s.url = std::move(*normalized);
  auto address = boost::urls::parse_uri_reference(s.url);
  const std::string host(address->encoded_host());
  if (!host.empty()) {
    const std::string path = defaultCookiePath(std::string_view(address->encoded_path()));
    for (const http::CookiePair& c : http::ParseCookieText(s.cookie_text)) {
      options.cookies.push_back({host, path, c.name, c.value});
    }
  }
  if (!s.proxy.empty()) {
    const std::string proxy_url = "http://" + s.proxy;
    auto parsed = boost::urls::parse_uri(proxy_url);
    if (!parsed) {
      return EarlyReply{-3, "代理解析错误：parse \"" + proxy_url + "\": " + parsed.error().message(), ""};
    }
    options.proxy = proxy_url;
  }
  return options;
}

// The request to send, built from the texts; refused when its scheme is
// not HTTP(S), it names no host, or a header could not be sent as written.
StepResult<net::OutgoingRequest> outgoingRequest(const Submission& s) {
  std::ostringstream file_errors;
  auto built = http::BuildSubmission({s.method, s.url, s.params, s.body_kind, s.content_type, s.header_text},
                                     file_errors);
  if (!file_errors.str().empty()) std::cout << file_errors.str() << std::flush;
  if (!built.ok()) return EarlyReply{-2, "请求失败", ""};

  auto address = boost::urls::parse_uri_reference(s.url);
  const std::string scheme(address->scheme());
  std::string send_error;
  if (!base::EqualFoldAscii(scheme, "http") && !base::EqualFoldAscii(scheme, "https")) {
    send_error = "unsupported protocol scheme \"" + scheme + "\"";
  } else if (address->encoded_host().empty()) {
    send_error = "no Host in request URL";
  } else {
    send_error = http::CheckSendable(built->request);
  }
  if (!send_error.empty()) return EarlyReply{-1, "接口不可用,错误：" + send_error, ""};
  return std::move(built->request);
}

// The answer's body as the page shows it: decoded by its content coding
// when the user asked for that, converted from GBK when the user named it.
// A failed GBK conversion answers with the undecoded text in `record`.
StepResult<std::string> shownBody(const Submission& s, const net::IncomingResponse& answer, std::string body,
                                  store::OutData& record) {
  if (s.decompress == "1") {
    std::string coding;
    bool found = false;
    std::string first_name;
    for (const auto& [name, value] : answer.headers) {
      if (!base::EqualFoldAscii(name, "Content-Encoding")) continue;
      if (!found) first_name = http::CanonicalHeaderKey(name);
      if (http::CanonicalHeaderKey(name) != first_name) continue;
      coding += (found ? "," : "") + value;
      found = true;
    }
    if (found) {
      auto decoded = http::ParsecodeLimited(base::Trim(coding, base::kAsciiSpace), body);
      if (!decoded.ok()) return EarlyReply{-1, "返回错误:" + decoded.message(), ""};
      body = std::move(*decoded);
    }
  }
  if (base::ToLowerAscii(s.charset) == "gbk") {
    auto utf8 = http::GbkToUtf8(body);
    if (!utf8.ok()) {
      record.Response = body;
      return EarlyReply{1, "转换失败", OutDataJson(record)};
    }
    body = std::move(*utf8);
  }
  return body;
}

// Fills the history record of an exchange: what went out, what came back,
// and the posted texts under their page names.
void fillRecord(const Submission& s, const std::string& key, const net::OutgoingRequest& out,
                const net::IncomingResponse& answer, store::OutData& record) {
  const auto exec_ms = std::chrono::duration_cast<std::chrono::milliseconds>(answer.head_time).count();
  record.ReqHeader = sentHeaderMap(out, answer.first_sent_headers);
  record.ResHeader = headerMap(answer.headers);
  std::string status = answer.status_line;
  if (const size_t sp = status.find(' '); sp != std::string::npos) status = status.substr(sp + 1);
  record.HeaderBase = {{"ExecTime", std::to_string(exec_ms)},
                       {"Method", out.method},
                       {"Proto", "HTTP/1.1"},
                       {"Status", status},
                       {"URL", s.url}};
  record.Method = s.method;
  record.Md5UUid = key;
  record.Base = {{"bkv", s.body_fields},    {"ck", s.cookie_text},  {"code", s.charset},
                 {"cookcid", s.cookie_cid}, {"ct", s.content_type}, {"cy", s.body_kind},
                 {"hcid", s.header_cid},    {"header", s.header_text}, {"md5", key},
                 {"method", s.method},      {"newenv", s.env_id},   {"parms", s.params},
                 {"proxy", s.proxy},        {"requrl", s.posted_url}};
}

// A finished exchange: the history record, and the timing that only the
// live reply carries.
struct Exchanged {
  store::OutData record;
  base::Json timing;
};

// One submission from form to reply; every early end is an EarlyReply.
StepResult<Exchanged> exchange(store::NewBolt* db, const std::string& version, Submission& s) {
  if (s.url.empty() || s.method.empty()) return EarlyReply{-17, "参数错误", ""};
  applyEnvironment(s, db);
  if (s.url.rfind("http", 0) != 0) s.url = "http://" + s.url;
  const std::string key = web::Md5(s.posted_url + s.params + s.cookie_text + s.proxy + s.header_text);
  if (!s.proxy.empty() && !ProbeTcp(s.proxy, kProxyProbeTimeout).ok()) return EarlyReply{-6, "代理不可用，请更换代理"};

  auto options = clientOptions(s, version);
  if (auto* early = std::get_if<EarlyReply>(&options)) return std::move(*early);
  auto out = outgoingRequest(s);
  if (auto* early = std::get_if<EarlyReply>(&out)) return std::move(*early);
  const net::OutgoingRequest& request = std::get<net::OutgoingRequest>(out);

  auto fetched = net::Fetch(request, std::get<net::ClientOptions>(options));
  if (!fetched.ok()) return EarlyReply{-1, "接口不可用,错误：" + fetched.message(), ""};
  net::IncomingResponse& answer = *fetched;
  if (!answer.body_error.empty()) return EarlyReply{-1, "返回错误:" + answer.body_error, ""};
  std::erase_if(answer.headers, [](const auto& kv) { return base::EqualFoldAscii(kv.first, "Transfer-Encoding"); });

  store::OutData record;
  auto body = shownBody(s, answer, std::move(answer.body), record);
  if (auto* early = std::get_if<EarlyReply>(&body)) return std::move(*early);
  record.Response = std::move(std::get<std::string>(body));
  fillRecord(s, key, request, answer, record);
  base::Json timing = ExchangeTimingJson(answer.timing, answer.redirects, record.Response.size());
  return Exchanged{std::move(record), std::move(timing)};
}

void submit(store::NewBolt* db, const std::string& version, const net::Request& req, net::Response& res) {
  Submission s = readSubmission(req);
  auto result = exchange(db, version, s);
  if (auto* early = std::get_if<EarlyReply>(&result)) return web::Ajax(req, res, early->code, early->msg, early->data);
  store::OutData& record = std::get<Exchanged>(result).record;
  const base::Json reply = OutDataJson(record);
  const base::Json live = {{"timing", std::move(std::get<Exchanged>(result).timing)}};
  if (db != nullptr) {
    std::string key = record.Md5UUid;
    (void)db->SaveHistory(std::move(key), std::move(record));
  }
  web::Ajax(req, res, 1, "ok", reply, live);
}

}  // namespace

std::string DefaultUserAgent(const std::string& version) { return "Wickmere/" + version; }

void ajaxpost(store::NewBolt* db, const std::string& version, const net::Request& req, net::Response& res) {
  // Whatever a submission meets (memory exhausted, a library that throws),
  // it ends in a reply, never in the end of the process.
  std::string failure;
  try {
    submit(db, version, req, res);
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  consoleLine("ajaxpost: " + failure);
  res = net::Response{};
  web::Ajax(req, res, -1, "接口不可用,错误：" + failure, "");
}

}  // namespace wm::workbench
