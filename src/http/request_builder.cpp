#include "http/request_builder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/url/parse.hpp>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>

#include "base/ascii.h"
#include "base/unique_fd.h"

namespace wm::http {
namespace {

bool tokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Splits at every `sep`, keeping empty pieces.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// Quoted-string content for a Content-Disposition parameter.
std::string dispositionParam(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

// `s` without CR, LF and NUL, which would end or cut a header line.
std::string withoutLineBreaks(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '\r' && c != '\n' && c != '\0') out += c;
  }
  return out;
}

bool methodHasNoBody(std::string_view method_text) {
  const std::string m = base::ToLowerAscii(method_text);
  return m == "get" || m == "head";
}

// Reads the file of a file field into `out`, at most `room` bytes. Returns
// false after writing the reason to `console` (open failures always, read
// failures when asked). Opens without blocking, so that a named pipe or a
// device cannot hold the thread; only regular files are read.
bool readAttachment(const std::string& path, size_t room, std::ostream& console, bool report_copy_errors,
                    std::string& out) {
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    console << "open " << path << ": " << std::strerror(errno) << std::endl;
    return false;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    console << "open " << path << ": not a regular file" << std::endl;
    return false;
  }
  if (static_cast<unsigned long long>(st.st_size) > room) {
    console << "open " << path << ": file too large for the request body (limit " << kMaxRequestBody << " bytes)"
            << std::endl;
    return false;
  }
  std::string data;
  std::array<char, 65536> buf;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (report_copy_errors) console << "read " << path << ": " << std::strerror(errno) << std::endl;
      return false;
    }
    if (static_cast<size_t>(n) > room - data.size()) {  // the file grew while read
      if (report_copy_errors) console << "read " << path << ": file too large for the request body" << std::endl;
      return false;
    }
    data.append(buf.data(), static_cast<size_t>(n));
  }
  out = std::move(data);
  return true;
}

}  // namespace

std::vector<CookiePair> ParseCookieText(std::string_view text) {
  std::vector<CookiePair> out;
  for (std::string_view item : split(text, ';')) {
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    out.push_back({std::string(item.substr(0, eq)), std::string(base::Trim(item.substr(eq + 1), base::kAsciiSpace))});
  }
  return out;
}

std::vector<HeaderLine> ParseHeaderText(std::string_view text, bool trim_values) {
  std::vector<HeaderLine> out;
  for (std::string_view line : split(text, '\n')) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    if (trim_values) value = base::Trim(value, base::kAsciiSpace);
    out.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return out;
}

std::string CanonicalHeaderKey(std::string_view name) {
  for (unsigned char c : name) {
    if (!tokenChar(c)) return std::string(name);
  }
  std::string out(name);
  bool up = true;
  for (char& c : out) {
    c = up ? base::UpperAscii(c) : base::LowerAscii(c);
    up = c == '-';
  }
  return out;
}

bool ValidMethod(std::string_view method) {
  return !method.empty() &&
         std::all_of(method.begin(), method.end(), [](char c) { return tokenChar(static_cast<unsigned char>(c)); });
}

void HeaderSet::Set(std::string_view name, std::string value) {
  std::string key = CanonicalHeaderKey(name);
  for (auto& line : lines_) {
    if (line.first == key) {
      line.second = std::move(value);
      return;
    }
  }
  lines_.emplace_back(std::move(key), std::move(value));
}

const std::string* HeaderSet::Find(std::string_view canonical_name) const {
  for (const auto& line : lines_) {
    if (line.first == canonical_name) return &line.second;
  }
  return nullptr;
}

bool IsFramingHeader(std::string_view name) {
  return CanonicalHeaderKey(name) == "Content-Length" || CanonicalHeaderKey(name) == "Transfer-Encoding";
}

std::string RandomBoundary() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(60);
  for (int i = 0; i < 60; ++i) out += kHex[rng() & 15];
  return out;
}

MultipartBody BuildMultipart(std::string_view parms, const std::string& boundary, std::ostream& console,
                             bool report_copy_errors) {
  MultipartBody mp;
  mp.boundary = boundary;
  mp.content_type = "multipart/form-data; boundary=" + boundary;
  bool first = true;
  auto openPart = [&](const std::string& headers) {
    mp.body += first ? "--" : "\r\n--";
    first = false;
    mp.body += boundary;
    mp.body += "\r\n";
    mp.body += headers;
    mp.body += "\r\n";
  };
  for (std::string_view piece : split(parms, '&')) {
    const size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string name(piece.substr(0, eq));
    const std::string value(piece.substr(eq + 1));
    if (name.empty() && value.empty()) continue;
    if (!name.empty() && name[0] == '@') {
      if (value.empty()) continue;  // a file field without a path attaches nothing
      std::string data;
      const size_t room = kMaxRequestBody - std::min(kMaxRequestBody, mp.body.size());
      if (!readAttachment(value, room, console, report_copy_errors, data)) continue;
      openPart("Content-Disposition: form-data; name=\"" + dispositionParam(name.substr(1)) + "\"; filename=\"" +
               dispositionParam(value) + "\"\r\nContent-Type: application/octet-stream\r\n");
      mp.body += data;
    } else {
      openPart("Content-Disposition: form-data; name=\"" + dispositionParam(name) + "\"\r\n");
      mp.body += value;
    }
  }
  mp.body += first ? "--" : "\r\n--";
  mp.body += boundary;
  mp.body += "--\r\n";
  return mp;
}

std::string CheckSendable(const net::OutgoingRequest& req) {
  for (const auto& [name, value] : req.headers) {
    if (!ValidMethod(name)) return "invalid header field name \"" + name + "\"";
    for (unsigned char c : value) {
      if ((c < 0x20 && c != '\t') || c == 0x7f) return "invalid header field value for \"" + name + "\"";
    }
  }
  return {};
}

base::Result<std::string> NormalizeAddress(std::string_view url) {
  auto parsed = boost::urls::parse_uri_reference(url);
  if (parsed) return std::string(url);
  const std::string error = "parse \"" + std::string(url) + "\": " + parsed.error().message();
  // Where the path starts: after "scheme://authority" when there is one.
  size_t start = 0;
  const size_t colon = url.find(':');
  if (colon != std::string_view::npos && colon > 0 && url.substr(0, colon).find_first_of("/?#") == std::string_view::npos &&
      url.substr(colon + 1, 2) == "//") {
    start = url.find_first_of("/?#", colon + 3);
    if (start == std::string_view::npos) return base::Err(error);
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(url.substr(0, start));
  bool in_fragment = false;
  for (unsigned char c : url.substr(start)) {
    const bool allowed = std::isalnum(c) || std::string_view("-._~!$&'()*+,;=:@/?%").find(static_cast<char>(c)) !=
                                                std::string_view::npos;
    if (c == '#' && !in_fragment) {
      in_fragment = true;
      out += '#';
    } else if (allowed || c < 0x20 || c == 0x7f) {
      out += static_cast<char>(c);  // control characters stay and fail the parse below
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (!boost::urls::parse_uri_reference(out)) return base::Err(error);
  return out;
}

base::Status ParseAddress(std::string_view url) {
  auto normalized = NormalizeAddress(url);
  if (!normalized.ok()) return normalized.error();
  return {};
}

base::Result<net::OutgoingRequest> Request(std::string_view method, std::string_view url, std::string_view param) {
  net::OutgoingRequest req;
  req.method = base::ToUpperAscii(method);
  if (!ValidMethod(req.method)) return base::Err("invalid method \"" + std::string(method) + "\"");
  auto normalized = NormalizeAddress(url);
  if (!normalized.ok()) return normalized.error();
  req.url = std::move(*normalized);
  if (method != "GET") req.body = std::string(param);
  return req;
}

base::Result<net::OutgoingRequest> HandleRequest(const RequestParts& job, std::ostream& console) {
  auto check = Request(job.Method, job.Url, job.Param);
  if (!check.ok()) return check.error();
  net::OutgoingRequest req;
  req.method = base::ToUpperAscii(job.Method);
  req.url = check->url;
  std::string pending;
  const bool no_body = methodHasNoBody(job.Method);
  if (job.Cy == "3") {
    const std::string boundary = RandomBoundary();
    if (no_body) {
      pending = "multipart/form-data; boundary=" + boundary;
    } else {
      MultipartBody mp = BuildMultipart(job.Param, boundary, console, true);
      pending = mp.content_type;
      req.body = std::move(mp.body);
    }
  } else if (!no_body) {
    req.body = job.Param;
  }
  HeaderSet headers;
  for (const auto& [name, value] : job.Header) headers.Set(withoutLineBreaks(name), withoutLineBreaks(value));
  if (job.Cy == "1") pending = kFormUrlEncoded;
  if (job.Cy == "2" && job.Ct != "custom") pending = job.Ct;
  if (!pending.empty()) headers.Set("Content-Type", std::string(base::Trim(pending, base::kAsciiSpace)));
  if (!job.Cookie.empty()) {
    std::string line;
    if (const std::string* existing = headers.Find("Cookie")) line = *existing;
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const CookiePair& c : job.Cookie) pairs.emplace_back(c.name, c.value);
    const std::string jar = net::CookieHeaderValue(pairs);
    if (!line.empty() && !jar.empty()) line += "; ";
    headers.Set("Cookie", line + jar);
  }
  req.headers = headers.Lines();
  return req;
}

base::Result<BuiltSubmission> BuildSubmission(const SubmissionInput& in, std::ostream& console) {
  BuiltSubmission out;
  net::OutgoingRequest& req = out.request;
  req.method = base::ToUpperAscii(in.method);
  if (!ValidMethod(req.method)) return base::Err("invalid method \"" + in.method + "\"");
  req.url = in.url;
  std::string pending;
  std::string multipart_type;  // a multipart body's own type wins over every other
  const bool no_body = methodHasNoBody(in.method);
  if (in.cy == "3") {
    const std::string boundary = RandomBoundary();
    multipart_type = "multipart/form-data; boundary=" + boundary;
    if (!no_body) req.body = BuildMultipart(in.parms, boundary, console, false).body;
  } else if (!no_body) {
    req.body = in.parms;
  }
  HeaderSet headers;
  for (HeaderLine& line : ParseHeaderText(in.header_text, true)) {
    if (IsFramingHeader(line.name)) continue;
    if (line.name == "Content-Type") pending = line.value;
    headers.Set(line.name, std::move(line.value));
  }
  if (!multipart_type.empty()) pending = multipart_type;
  if (pending.empty()) {
    if (in.cy == "1") pending = kFormUrlEncoded;
    if (in.cy == "2" && in.ct != "custom") pending = in.ct;
  }
  pending = std::string(base::Trim(pending, base::kAsciiSpace));
  headers.Set("Content-Type", pending.empty() ? std::string(kFormUrlEncoded) : pending);
  req.headers = headers.Lines();
  return out;
}

}  // namespace wm::http
