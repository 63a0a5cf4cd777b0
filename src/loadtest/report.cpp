#include "loadtest/report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <vector>

#include "base/html_escape.h"
#include "loadtest/body_keeper.h"
#include "loadtest/engine.h"

namespace wm::loadtest {
namespace {

bool special(double v, std::string& out) {
  if (std::isnan(v)) {
    out = "NaN";
  } else if (std::isinf(v)) {
    out = v > 0 ? "+Inf" : "-Inf";
  } else {
    return false;
  }
  return true;
}

std::string format(const char* fmt, auto... args) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, fmt, args...);
  if (n < static_cast<int>(sizeof buf)) return std::string(buf, n);
  std::string big(n + 1, '\0');
  std::snprintf(big.data(), big.size(), fmt, args...);
  big.resize(n);
  return big;
}

}  // namespace

std::string FixedSix(double v) {
  std::string out;
  if (special(v, out)) return out;
  return format("%f", v);
}

std::string Shortest(double v) {
  std::string out;
  if (special(v, out)) return out;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);  // "-1.2345e+06"
  const size_t e = sci.find('e');
  std::string mant = sci.substr(0, e);
  const int exp = std::stoi(sci.substr(e + 1));
  std::string sign;
  if (!mant.empty() && mant[0] == '-') {
    sign = "-";
    mant.erase(0, 1);
  }
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits += c;
  }
  if (exp < -4 || exp >= 6) {
    std::string m = digits.substr(0, 1);
    if (digits.size() > 1) m += "." + digits.substr(1);
    return sign + m + format("e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
  }
  if (exp < 0) return sign + "0." + std::string(-exp - 1, '0') + digits;
  if (static_cast<int>(digits.size()) <= exp + 1) return sign + digits + std::string(exp + 1 - digits.size(), '0');
  return sign + digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
}

std::string EscapeBody(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (;;) {
    const size_t nul = body.find('\0');
    out += base::HtmlEscape(body.substr(0, nul));
    if (nul == std::string_view::npos) return out;
    out += "\xEF\xBF\xBD";
    body.remove_prefix(nul + 1);
  }
}

std::string CutLine(int64_t cut) {
  return "其中 " + std::to_string(cut) + " 个响应体解压后超过 " + std::to_string(kMaxDecodedBody >> 20) +
         " MiB，只读取并计入了前 " + std::to_string(kMaxDecodedBody >> 20) + " MiB<br/>";
}

std::string LeftOutLine(int64_t left_out) {
  return "另有 " + std::to_string(left_out) + " 个响应体超出 " + std::to_string(kKeptBodyBytes >> 20) +
         " MiB 的保留上限，未输出<br/>";
}

std::string ReqParam::Str() {
  HttpResult& r = *Result;
  std::string out = "<br/>Time Total:" + FixedSix(r.SumT) + " sec<br/>";

  Latencies& s = r.Ret;
  s.Seal();
  const int64_t k = s.count();
  if (k >= 1) {
    r.Fastest = s.min();
    r.Slowest = s.max();
    out += "Time Fastest:" + FixedSix(r.Fastest) + " sec<br/>";
    out += "Time Slowest:" + FixedSix(r.Slowest) + " sec<br/>";
  }
  out += "<br/>Success Num:" + std::to_string(r.Success) + "<br/>";
  out += "Fail Num:" + std::to_string(r.Fail) + "<br/>";
  out += "Response Size:" + std::to_string(r.BodySize) + " bytes<br/>";
  if (r.Cut > 0) out += CutLine(r.Cut);
  out += "Requests per second:" + FixedSix(static_cast<double>(r.Success) / r.SumT) + " [#/sec]<br/>";
  out += "<br/><br/>temporal distribution:[percent %]  [time min sec]~[time max sec] <br/>";
  if (k >= 10) {
    for (int64_t m = 0; m < 10; ++m) {
      out += std::to_string(10 * (m + 1)) + "%  " + FixedSix(s.Nth(m * k / 10)) + "~" +
             FixedSix(s.Nth((m + 1) * k / 10 - 1)) + "  <br/>";
    }
  }
  s.Clear();
  out += "<br/><br/>";

  // Bodies wanted: min(C, Success) with IsDis 2; with IsDis 3 one per
  // response received, of which those beyond the allowance were not kept.
  int64_t wanted = 0;
  if (IsDis == 2) {
    wanted = std::max<int64_t>(0, std::min(C, r.Success));
  } else if (IsDis == 3) {
    wanted = std::max(k, static_cast<int64_t>(bodyChan.size()));
  }
  const size_t count = std::min(static_cast<size_t>(wanted), bodyChan.size());
  for (size_t i = 0; i < count; ++i) {
    out += EscapeBody(bodyChan[i]);
    out += "<br/>";
  }
  if (static_cast<int64_t>(count) < wanted) out += LeftOutLine(wanted - static_cast<int64_t>(count));
  std::vector<std::string>().swap(bodyChan);
  return out;
}

void ReqParam::SdrOut(std::ostream& out) const {
  const HttpResult& r = *Result;
  const double rps = static_cast<double>(r.Success) / r.SumT;
  out << "Concurrency Level:" << C << "\n";
  out << "Time Total:" << FixedSix(r.SumT) << "\n";
  out << "\n\n";
  out << "Success Num:" << r.Success << "\n";
  out << "Fail Num:" << r.Fail << "\n";
  out << "Requests per second:" << FixedSix(rps) << " [#/sec]\n";
  out << r.Success << " " << r.Fail << " " << r.BodySize / 1024 << " " << Shortest(r.SumT) << " " << Shortest(rps)
      << "\n";
  out.flush();
}

void ReqParam::SdrOut() const { SdrOut(std::cout); }

}  // namespace wm::loadtest
