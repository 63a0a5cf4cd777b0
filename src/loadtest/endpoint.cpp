#include "loadtest/endpoint.h"

#include <boost/url/parse.hpp>
#include <cmath>
#include <iostream>
#include <sstream>
#include <limits>
#include <thread>

#include "base/ascii.h"
#include "base/go_json.h"
#include "base/html_escape.h"
#include "loadtest/detail_report.h"
#include "loadtest/engine.h"
#include "loadtest/tsung_scenario.h"
#include "loadtest/guarded.h"
#include "store/workspace.h"
#include "http/env_subst.h"

namespace wm::loadtest {
namespace {

constexpr int64_t kMaxConcurrency = 10000;

// Requests a test will make, or 0 when its duration alone ends it.
int64_t plannedTotal(const ReqParam& job) {
  if (job.Mode.duration > 0) {
    return job.Mode.rate > 0 ? static_cast<int64_t>(std::floor(job.Mode.rate * job.Mode.duration)) : 0;
  }
  return job.N;
}

// Sends "rate" messages (and with `detail` "live" ones) for the counts the
// pipe delivers until it is closed. A failed send is left out; the relay
// goes on until the pipe closes, so the ticker never waits on a full slot.
void relay(const ReqParam& job, bool detail, const std::shared_ptr<net::WebSocketConnection>& conn) {
  const bool timed = job.Mode.duration > 0;
  const int64_t total = plannedTotal(job);
  while (auto v = job.Pipe->Receive()) {
    RunGuarded(std::cout, "progress relay", [&] {
      if (timed || *v < job.N) (void)conn->Send(OutTest("rate", std::to_string(*v)));
      if (!detail) return;
      const auto last = job.Seconds->Last();
      if (!last) return;
      (void)conn->Send(OutTest("live", LiveMessage(*v, total, static_cast<double>(last->second + 1),
                                                   job.Mode.duration, *last)));
    });
  }
  std::cout << "outpipe finish" << std::endl;
}

// Adds the test as a tsung scenario (or why it cannot be one) to `detail`.
void addScenario(const ReqParam& job, RunDetail& detail) {
  http::RequestParts parts{job.Url, job.Method, job.Param, job.Cookie, job.Header, job.Cy, job.Ct};
  std::ostringstream quiet;
  auto built = http::HandleRequest(parts, quiet);
  if (!built.ok()) {
    detail.tsung_error = built.message();
    return;
  }
  auto scenario = TsungScenario(*built, job.Mode, job.C, job.N);
  if (scenario.ok()) {
    detail.tsung = std::move(*scenario);
  } else {
    detail.tsung_error = scenario.message();
  }
}

void runTest(store::NewBolt* db, const std::string& blocked_hosts, const std::shared_ptr<net::WebSocketConnection>& conn,
             std::string_view text) {
  auto decoded = DecodeInterTest(text);
  if (!decoded.ok()) {
    conn->Close();
    return;
  }
  InterTest t = std::move(decoded.value());

  if (t.NewEnv != "-1") {
    std::map<std::string, std::string> texts{
        {"requrl", t.Url}, {"ck", t.Ck}, {"header", t.Header}, {"parms", t.Parms}, {"proxy", t.Proxy}};
    auto subst = http::upEnv(texts, t.NewEnv, db);
    if (!subst.ok()) {
      conn->Send(OutTest("", "环境变量更换失败:" + subst.message()));
      conn->Close();
      return;
    }
    auto& m = subst.value();
    auto get = [&m](const char* key) {
      auto it = m.find(key);
      return it == m.end() ? std::string() : it->second;
    };
    t.Url = get("requrl");
    t.Ck = get("ck");
    t.Header = get("header");
    t.Parms = get("parms");
    t.Proxy = get("proxy");
  }

  if (t.Url.empty()) {
    conn->Send(OutTest("", "url或者参数为空，请检查"));
    return;
  }
  if (t.Seltype.empty()) t.Seltype = "GET";
  if (t.C == 0) t.C = 1;
  if (t.N == 0) t.N = 10;
  if (t.C < 0 || t.N < 0) {
    conn->Send(OutTest("", "并发数和请求数不能为负数，请检查"));
    return;
  }
  if (t.C > kMaxConcurrency) {
    conn->Send(OutTest("", "并发数不能超过" + std::to_string(kMaxConcurrency) + "，请检查"));
    return;
  }
  if (!(t.Duration >= 0 && t.Duration <= kMaxDuration)) {
    conn->Send(OutTest("", "持续时间须在0到" + std::to_string(static_cast<int64_t>(kMaxDuration)) + "秒之间，请检查"));
    return;
  }
  if (!(t.Rps == 0 || (t.Rps >= kMinRate && t.Rps <= kMaxRate))) {
    conn->Send(OutTest("", "每秒请求数须为0（不限速率）或在0.01到" + std::to_string(static_cast<int64_t>(kMaxRate)) +
                               "之间，请检查"));
    return;
  }
  if (t.Rps > 0 && t.Duration == 0 && static_cast<double>(t.N) / t.Rps > kMaxDuration) {
    conn->Send(OutTest("", "按这个速率发完全部请求要超过" + std::to_string(static_cast<int64_t>(kMaxDuration)) +
                               "秒，请减少请求数或填写持续秒数"));
    return;
  }
  if (!http::ParseAddress(t.Url).ok()) {
    conn->Send(OutTest("", "url 错误"));
    conn->Close();
    return;
  }
  if (IsBlockedHost(t.Url, blocked_hosts)) {
    t.C = 1;
    t.N = 1;
    t.Duration = 0;
  }

  ReqParam job;
  job.Url = t.Url;
  job.Param = t.Parms;
  job.Cookie = http::ParseCookieText(t.Ck);
  job.Header = HeaderMap(t.Header);
  job.Method = t.Seltype;
  job.C = t.C;
  job.N = t.N;
  job.IsDis = t.Result;
  job.Cy = t.Cy;
  job.Ct = t.Ct;
  job.Mode.keep_alive = t.KeepAlive;
  job.Mode.duration = t.Duration;
  job.Mode.rate = t.Rps;

  const std::string summary = SummaryLine(t);
  const bool detail = t.Detail;
  std::thread relay_thread([&job, detail, conn] {
    if (!RunGuarded(std::cout, "progress relay", [&] { relay(job, detail, conn); })) job.Pipe->Close();
  });
  std::string report;
  std::string full;
  try {
    job.Run(std::cout, [conn] { return !conn->IsOpen(); });
    if (detail) {
      RunDetail d = Summarize(job);
      addScenario(job, d);
      full = DetailJson(d);
      report = job.Str() + DetailHtml(d);
    } else {
      report = job.Str();
    }
  } catch (...) {
    job.Pipe->Close();
    relay_thread.join();
    throw;
  }
  job.Pipe->Close();
  relay_thread.join();
  if (detail) conn->Send(OutTest("report", full));
  conn->Send(OutTest("S", summary + report));
}

class InterEndpoint : public net::WebSocketEndpoint {
 public:
  InterEndpoint(store::NewBolt* db, std::string blocked_hosts) : db_(db), blocked_hosts_(std::move(blocked_hosts)) {}

  void OnMessage(const std::shared_ptr<net::WebSocketConnection>& conn, std::string text) override {
    if (!RunGuarded(std::cout, "test", [&] { runTest(db_, blocked_hosts_, conn, text); })) conn->Close();
  }

 private:
  store::NewBolt* const db_;
  const std::string blocked_hosts_;
};

}  // namespace

base::Result<InterTest> DecodeInterTest(std::string_view text) {
  const base::Json j = base::Json::parse(base::ValidUtf8(text), nullptr, false);
  if (j.is_discarded()) return base::Err("invalid JSON");
  InterTest t;
  if (j.is_null()) return t;
  if (!j.is_object()) return base::Err("not an object");
  struct TextField {
    const char* name;
    std::string InterTest::*field;
  };
  static const TextField kText[] = {
      {"Url", &InterTest::Url},         {"Seltype", &InterTest::Seltype}, {"Ck", &InterTest::Ck},
      {"Header", &InterTest::Header},   {"Parms", &InterTest::Parms},     {"Proxy", &InterTest::Proxy},
      {"Code", &InterTest::Code},       {"Cy", &InterTest::Cy},           {"Ct", &InterTest::Ct},
      {"Bkv", &InterTest::Bkv},         {"Hcid", &InterTest::Hcid},       {"Cookcid", &InterTest::Cookcid},
      {"Jieya", &InterTest::Jieya},     {"NewEnv", &InterTest::NewEnv}};
  struct NumberField {
    const char* name;
    int64_t InterTest::*field;
  };
  static const NumberField kNumbers[] = {{"Result", &InterTest::Result}, {"C", &InterTest::C}, {"N", &InterTest::N}};
  struct SwitchField {
    const char* name;
    bool InterTest::*field;
  };
  static const SwitchField kSwitches[] = {{"KeepAlive", &InterTest::KeepAlive}, {"Detail", &InterTest::Detail}};
  struct RealField {
    const char* name;
    double InterTest::*field;
  };
  static const RealField kReals[] = {{"Duration", &InterTest::Duration}, {"Rps", &InterTest::Rps}};

  for (const auto& [key, value] : j.items()) {
    bool matched = false;
    for (const auto& f : kText) {
      if (!base::EqualFoldAscii(key, f.name)) continue;
      matched = true;
      if (value.is_null()) break;
      if (!value.is_string()) return base::Err("field " + key + " must be a string");
      t.*(f.field) = value.get<std::string>();
      break;
    }
    if (matched) continue;
    for (const auto& f : kSwitches) {
      if (!base::EqualFoldAscii(key, f.name)) continue;
      matched = true;
      if (value.is_null()) break;
      if (value.is_boolean()) {
        t.*(f.field) = value.get<bool>();
      } else if (value.is_number_integer()) {
        t.*(f.field) = value.get<int64_t>() != 0;
      } else {
        return base::Err("field " + key + " must be a boolean");
      }
      break;
    }
    for (const auto& f : kReals) {
      if (!base::EqualFoldAscii(key, f.name)) continue;
      matched = true;
      if (value.is_null()) break;
      if (!value.is_number()) return base::Err("field " + key + " must be a number");
      t.*(f.field) = value.get<double>();
      break;
    }
    if (matched) continue;
    for (const auto& f : kNumbers) {
      if (!base::EqualFoldAscii(key, f.name)) continue;
      if (value.is_null()) break;
      if (value.is_number_integer() && !value.is_number_unsigned()) {
        t.*(f.field) = value.get<int64_t>();
      } else if (value.is_number_unsigned() &&
                 value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        t.*(f.field) = static_cast<int64_t>(value.get<uint64_t>());
      } else {
        return base::Err("field " + key + " must be an integer");
      }
      break;
    }
  }
  return t;
}

std::string OutTest(std::string_view type, std::string_view msg) {
  base::Json j;
  j["Type"] = std::string(type);
  j["Msg"] = std::string(msg);
  return base::GoJson(j);
}

std::map<std::string, std::string> HeaderMap(std::string_view text) {
  std::map<std::string, std::string> out;
  for (auto& line : http::ParseHeaderText(text, false)) out[line.name] = std::move(line.value);
  return out;
}

bool IsBlockedHost(const std::string& url, std::string_view blocked) {
  if (blocked.empty()) return false;
  auto parsed = boost::urls::parse_uri_reference(url);
  if (parsed.has_error()) return false;
  const std::string host(parsed->encoded_host_and_port());
  if (host.empty()) return false;
  while (!blocked.empty()) {
    const size_t comma = blocked.find(',');
    std::string_view entry = blocked.substr(0, comma);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    if (!entry.empty() && entry == host) return true;
    if (comma == std::string_view::npos) break;
    blocked.remove_prefix(comma + 1);
  }
  return false;
}

std::string SummaryLine(const InterTest& t) {
  // The page shows the line as HTML: the user's texts go in as text.
  using base::HtmlEscape;
  std::string out = "命令行参数参考： -c " + std::to_string(t.C) + " -n " + std::to_string(t.N) + " ";
  if (!t.Ck.empty()) out += " -c " + HtmlEscape(t.Ck) + " <br/>";
  if (!t.Header.empty()) out += " -h " + HtmlEscape(t.Header) + " <br/>";
  if (base::ToUpperAscii(t.Seltype) != "GET") out += " -p " + HtmlEscape(t.Parms) + " " + HtmlEscape(t.Url) + "<br/><br/>";
  return out;
}

std::string LiveMessage(int64_t done, int64_t total, double elapsed, double duration, const SecondStats& last) {
  double left = -1;
  if (duration > 0) {
    left = std::max(0.0, duration - elapsed);
  } else if (done > 0 && total > 0) {
    left = static_cast<double>(total - std::min(done, total)) * elapsed / static_cast<double>(done);
  }
  base::Json j;
  j["done"] = done;
  j["total"] = total;
  j["elapsed"] = elapsed;
  j["left"] = left;
  j["rps"] = last.requests;
  j["p50"] = last.p50;
  j["p99"] = last.p99;
  j["errors"] = last.errors;
  j["second"] = last.second;
  return base::GoJson(j);
}

std::shared_ptr<net::WebSocketEndpoint> NewInterEndpoint(store::NewBolt* db, const std::string& blocked_hosts) {
  return std::make_shared<InterEndpoint>(db, blocked_hosts);
}

void Mount(web::Mounts& mounts, const Settings& settings, store::NewBolt* db) {
  mounts.WebSocket("/tool/inter", NewInterEndpoint(db, settings.blocked_load_test_hosts));
}

}  // namespace wm::loadtest
