#include "loadtest/tsung_scenario.h"

#include <boost/url/parse.hpp>
#include <cmath>

#include "base/ascii.h"
#include "base/go_json.h"
#include "loadtest/report.h"

namespace wm::loadtest {
namespace {

// An XML attribute value: markup characters and the blanks that attribute
// normalisation would fold are written as references; other control
// characters, which XML 1.0 cannot carry, are left out.
std::string attr(std::string_view text) {
  const std::string valid = base::ValidUtf8(text);
  std::string out;
  out.reserve(valid.size());
  for (char ch : valid) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      case '\t': out += "&#9;"; break;
      default:
        if (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f) out += ch;
    }
  }
  return out;
}

std::string session(const std::string& name, const std::string& request, int64_t repeat) {
  std::string out = "  <session name=\"" + name + "\" probability=\"" + (repeat < 0 ? "100" : "0") +
                    "\" type=\"ts_http\">\n";
  if (repeat == 1 || repeat < 0) {
    out += request;
  } else {
    out += "   <for from=\"1\" to=\"" + std::to_string(repeat) + "\" incr=\"1\" var=\"i\">\n" + request + "   </for>\n";
  }
  return out + "  </session>\n";
}

}  // namespace

base::Result<std::string> TsungScenario(const net::OutgoingRequest& req, const RunMode& mode, int64_t c, int64_t n) {
  auto parsed = boost::urls::parse_uri(req.url);
  if (parsed.has_error()) return base::Err("the address is not an absolute URL");
  const std::string scheme = base::ToLowerAscii(std::string(parsed->scheme()));
  if (scheme != "http" && scheme != "https") return base::Err("only http and https addresses can be exported");
  std::string host(parsed->encoded_host());
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  const std::string port = parsed->has_port() ? std::string(parsed->port()) : (scheme == "https" ? "443" : "80");
  std::string target(parsed->encoded_path());
  if (target.empty()) target = "/";
  if (parsed->has_query()) target += "?" + std::string(parsed->encoded_query());

  std::string content_type;
  std::string headers;
  bool has_connection = false;
  for (const auto& [name, value] : req.headers) {
    if (base::EqualFoldAscii(name, "Content-Type")) {
      content_type = value;
      continue;
    }
    if (base::EqualFoldAscii(name, "Connection")) has_connection = true;
    headers += "     <http_header name=\"" + attr(name) + "\" value=\"" + attr(value) + "\"/>\n";
  }
  if (!mode.keep_alive && !has_connection) headers += "     <http_header name=\"Connection\" value=\"close\"/>\n";
  std::string http = "     <http url=\"" + attr(target) + "\" method=\"" + attr(req.method) + "\" version=\"1.1\"";
  if (!req.body.empty()) http += " contents=\"" + attr(req.body) + "\"";
  if (!content_type.empty()) http += " content_type=\"" + attr(content_type) + "\"";
  http += headers.empty() ? "/>\n" : ">\n" + headers + "     </http>\n";
  const std::string request = "    <request>\n" + http + "    </request>\n";

  std::string load;
  std::string sessions;
  if (mode.rate > 0) {
    const int64_t total = mode.duration > 0 ? static_cast<int64_t>(std::floor(mode.rate * mode.duration)) : n;
    const double phase = static_cast<double>(total) / mode.rate;
    load = "  <arrivalphase phase=\"1\" duration=\"" + std::to_string(static_cast<int64_t>(std::ceil(phase)) + 1) +
           "\" unit=\"second\">\n   <users maxnumber=\"" + std::to_string(total) + "\" arrivalrate=\"" +
           Shortest(mode.rate) + "\" unit=\"second\"/>\n  </arrivalphase>\n";
    sessions = session("request", request, -1);
  } else if (mode.duration > 0) {
    load = "";
    for (int64_t i = 0; i < c; ++i) load += "  <user session=\"request\" start_time=\"0\" unit=\"second\"/>\n";
    sessions = session("request", request, int64_t{1} << 40);
  } else {
    const int64_t users = std::min(c, n);
    const int64_t each = users > 0 ? n / users : 0, more = users > 0 ? n % users : 0;
    for (int64_t i = 0; i < users; ++i) {
      load += std::string("  <user session=\"") + (i < more ? "more" : "each") + "\" start_time=\"0\" unit=\"second\"/>\n";
    }
    if (more > 0) sessions += session("more", request, each + 1);
    if (each > 0) sessions += session("each", request, each);
  }
  std::string out = "<?xml version=\"1.0\"?>\n<!DOCTYPE tsung SYSTEM \"/usr/share/tsung/tsung-1.0.dtd\">\n";
  out += "<tsung loglevel=\"notice\" version=\"1.0\">\n <clients>\n  <client host=\"localhost\" use_controller_vm=\"true\"/>\n </clients>\n";
  out += " <servers>\n  <server host=\"" + attr(host) + "\" port=\"" + attr(port) + "\" type=\"" +
         (scheme == "https" ? "ssl" : "tcp") + "\"/>\n </servers>\n";
  out += " <load";
  if (mode.duration > 0) out += " duration=\"" + std::to_string(static_cast<int64_t>(std::ceil(mode.duration))) + "\" unit=\"second\"";
  out += ">\n" + load + " </load>\n <sessions>\n" + sessions + " </sessions>\n</tsung>\n";
  return out;
}

}  // namespace wm::loadtest
