#include "loadtest/report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <vector>

#include "base/html_escape.h"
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

std::string ReqParam::Str() {
  HttpResult& r = *Result;
  std::string out = "<br/>Time Total:" + FixedSix(r.SumT) + " sec<br/>";

  std::vector<double> s;
  s.reserve(r.Ret.size());
  for (const auto& sample : r.Ret) s.push_back(sample.Et);
  std::vector<RetSample>().swap(r.Ret);
  std::sort(s.begin(), s.end());
  const size_t k = s.size();
  if (k >= 1) {
    r.Fastest = s.front();
    r.Slowest = s.back();
    out += "Time Fastest:" + FixedSix(r.Fastest) + " sec<br/>";
    out += "Time Slowest:" + FixedSix(r.Slowest) + " sec<br/>";
  }
  out += "<br/>Success Num:" + std::to_string(r.Success) + "<br/>";
  out += "Fail Num:" + std::to_string(r.Fail) + "<br/>";
  out += "Response Size:" + std::to_string(r.BodySize) + " bytes<br/>";
  out += "Requests per second:" + FixedSix(static_cast<double>(r.Success) / r.SumT) + " [#/sec]<br/>";
  out += "<br/><br/>temporal distribution:[percent %]  [time min sec]~[time max sec] <br/>";
  if (k >= 10) {
    for (size_t m = 0; m < 10; ++m) {
      out += std::to_string(10 * (m + 1)) + "%  " + FixedSix(s[m * k / 10]) + "~" + FixedSix(s[(m + 1) * k / 10 - 1]) +
             "  <br/>";
    }
  }
  out += "<br/><br/>";

  size_t count = 0;
  if (IsDis == 2) {
    count = static_cast<size_t>(std::max<int64_t>(0, std::min(C, r.Success)));
  } else if (IsDis == 3) {
    count = bodyChan.size();
  }
  count = std::min(count, bodyChan.size());
  for (size_t i = 0; i < count; ++i) {
    out += EscapeBody(bodyChan[i]);
    out += "<br/>";
  }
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
