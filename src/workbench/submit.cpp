#include "workbench/submit.h"

#include <boost/url/parse.hpp>
#include <chrono>
#include <iostream>
#include <map>
#include <sstream>

#include "base/ascii.h"
#include "base/work_pool.h"
#include "net/form.h"
#include "net/http_client.h"
#include "store/workspace.h"
#include "web/reply.h"
#include "http/body_decoder.h"
#include "http/env_subst.h"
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

void submit(store::NewBolt* db, const std::string& version, const net::Request& req, net::Response& res);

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

namespace {

void submit(store::NewBolt* db, const std::string& version, const net::Request& req, net::Response& res) {
  const net::FormValues form = net::ParsePostForm(req);
  const std::string posted_url = form.Get("url");
  std::string url(base::Trim(posted_url, base::kAsciiSpace));
  const std::string seltype = form.Get("seltype");
  std::string parms = form.Get("parms"), ck = form.Get("ck"), header = form.Get("header"),
              proxy = form.Get("proxy");
  const std::string code = form.Get("code"), cy = form.Get("cy"), ct = form.Get("ct"), bkv = form.Get("bkv"),
                    hcid = form.Get("hcid"), cookcid = form.Get("cookcid"), jieya = form.Get("jieya"),
                    newenv = form.Get("newenv");
  if (url.empty() || seltype.empty()) return web::Ajax(req, res, -17, "参数错误", "");

  if (newenv != "-1") {
    std::map<std::string, std::string> texts = {
        {"requrl", url}, {"ck", ck}, {"header", header}, {"parms", parms}, {"proxy", proxy}};
    auto substituted = http::upEnv(texts, newenv, db);
    if (!substituted.ok()) {
      consoleLine(substituted.message());
    } else {
      url = texts["requrl"];
      ck = texts["ck"];
      header = texts["header"];
      parms = texts["parms"];
      proxy = texts["proxy"];
    }
  }
  if (url.rfind("http", 0) != 0) url = "http://" + url;
  const std::string key = web::Md5(posted_url + parms + ck + proxy + header);
  const std::vector<http::CookiePair> cookies = http::ParseCookieText(ck);

  if (!proxy.empty() && !ProbeTcp(proxy, kProxyProbeTimeout).ok()) {
    return web::Ajax(req, res, -6, "代理不可用，请更换代理");
  }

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

  auto normalized = http::NormalizeAddress(url);
  if (!normalized.ok()) return web::Ajax(req, res, -3, "提交的地址有问题,错误:" + normalized.message(), "");
  url = std::move(*normalized);
  auto address = boost::urls::parse_uri_reference(url);
  const std::string scheme(address->scheme());
  const std::string host(address->encoded_host());
  if (!host.empty()) {
    const std::string path = defaultCookiePath(std::string_view(address->encoded_path()));
    for (const http::CookiePair& c : cookies) options.cookies.push_back({host, path, c.name, c.value});
  }
  if (!proxy.empty()) {
    const std::string proxy_url = "http://" + proxy;
    auto parsed = boost::urls::parse_uri(proxy_url);
    if (!parsed) {
      return web::Ajax(req, res, -3, "代理解析错误：parse \"" + proxy_url + "\": " + parsed.error().message(), "");
    }
    options.proxy = proxy_url;
  }

  std::ostringstream file_errors;
  auto built = http::BuildSubmission({seltype, url, parms, cy, ct, header}, file_errors);
  if (!file_errors.str().empty()) std::cout << file_errors.str() << std::flush;
  if (!built.ok()) return web::Ajax(req, res, -2, "请求失败", "");
  const net::OutgoingRequest& out = built->request;

  std::string send_error;
  if (!base::EqualFoldAscii(scheme, "http") && !base::EqualFoldAscii(scheme, "https")) {
    send_error = "unsupported protocol scheme \"" + scheme + "\"";
  } else if (host.empty()) {
    send_error = "no Host in request URL";
  } else {
    send_error = http::CheckSendable(out);
  }
  if (!send_error.empty()) return web::Ajax(req, res, -1, "接口不可用,错误：" + send_error, "");

  auto fetched = net::Fetch(out, options);
  if (!fetched.ok()) return web::Ajax(req, res, -1, "接口不可用,错误：" + fetched.message(), "");
  net::IncomingResponse& answer = *fetched;
  const auto exec_ms = std::chrono::duration_cast<std::chrono::milliseconds>(answer.head_time).count();
  if (!answer.body_error.empty()) return web::Ajax(req, res, -1, "返回错误:" + answer.body_error, "");

  std::erase_if(answer.headers, [](const auto& kv) { return base::EqualFoldAscii(kv.first, "Transfer-Encoding"); });
  store::OutData record;
  std::string body = std::move(answer.body);
  if (jieya == "1") {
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
      if (!decoded.ok()) return web::Ajax(req, res, -1, "返回错误:" + decoded.message(), "");
      body = std::move(*decoded);
    }
  }
  const std::string lowered_code = base::ToLowerAscii(code);
  if (lowered_code == "gbk") {
    auto utf8 = http::GbkToUtf8(body);
    if (!utf8.ok()) {
      record.Response = body;
      return web::Ajax(req, res, 1, "转换失败", OutDataJson(record));
    }
    body = std::move(*utf8);
  }

  record.Response = std::move(body);
  record.ReqHeader = sentHeaderMap(out, answer.first_sent_headers);
  record.ResHeader = headerMap(answer.headers);
  std::string status = answer.status_line;
  if (const size_t sp = status.find(' '); sp != std::string::npos) status = status.substr(sp + 1);
  record.HeaderBase = {{"ExecTime", std::to_string(exec_ms)},
                       {"Method", out.method},
                       {"Proto", "HTTP/1.1"},
                       {"Status", status},
                       {"URL", url}};
  record.Method = seltype;
  record.Md5UUid = key;
  record.Base = {{"bkv", bkv},     {"ck", ck},         {"code", code},     {"cookcid", cookcid},
                 {"ct", ct},       {"cy", cy},         {"hcid", hcid},     {"header", header},
                 {"md5", key},     {"method", seltype}, {"newenv", newenv}, {"parms", parms},
                 {"proxy", proxy}, {"requrl", posted_url}};

  if (db != nullptr) (void)db->SaveHistory(key, record);
  web::Ajax(req, res, 1, "ok", OutDataJson(record));
}

}  // namespace
}  // namespace wm::workbench
