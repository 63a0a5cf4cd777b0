#include "net/form.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "base/ascii.h"
#include "base/unique_fd.h"

namespace wm::net {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string lowerMediaType(const std::string& content_type) {
  return base::ToLowerAscii(base::Trim(std::string_view(content_type).substr(0, content_type.find(';'))));
}

}  // namespace

bool QueryUnescape(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= in.size()) return false;
      const int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return true;
}

std::string QueryEscape(std::string_view in) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : in) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool FormValues::ParseQuery(std::string_view text) {
  bool ok = true;
  size_t i = 0;
  while (i <= text.size() && !text.empty()) {
    size_t j = text.find('&', i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view pair = text.substr(i, j - i);
    i = j + 1;
    if (!pair.empty()) {
      if (pair.find(';') != std::string_view::npos) {
        ok = false;
      } else {
        const size_t eq = pair.find('=');
        std::string key, value;
        if (!QueryUnescape(pair.substr(0, eq), key) ||
            !QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), value)) {
          ok = false;
        } else {
          Add(std::move(key), std::move(value));
        }
      }
    }
    if (j == text.size()) break;
  }
  return ok;
}

std::string FormValues::Get(std::string_view key) const {
  for (const auto& [k, v] : pairs_)
    if (k == key) return v;
  return {};
}

bool FormValues::Has(std::string_view key) const {
  return std::any_of(pairs_.begin(), pairs_.end(), [&](const auto& p) { return p.first == key; });
}

std::vector<std::string> FormValues::All(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : pairs_)
    if (k == key) out.push_back(v);
  return out;
}

bool HasUrlEncodedBody(const Request& req) {
  if (req.method != "POST" && req.method != "PUT" && req.method != "PATCH") return false;
  return lowerMediaType(req.Header("Content-Type")) == "application/x-www-form-urlencoded";
}

bool FormBodyTooLarge(const Request& req) { return HasUrlEncodedBody(req) && req.BodySize() > kMaxFormBytes; }

FormValues ParsePostForm(const Request& req) {
  FormValues form;
  if (!HasUrlEncodedBody(req)) return form;
  if (!req.body_file) {
    if (req.body.size() <= kMaxFormBytes) form.ParseQuery(req.body);
    return form;
  }
  const base::UniqueFd fd(::open(req.body_file->c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return form;
  std::string body;
  char buf[64 * 1024];
  bool read_error = false;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    read_error = n < 0;
    if (n <= 0) break;
    body.append(buf, size_t(n));
    if (body.size() > kMaxFormBytes) break;
  }
  // A body that cannot be read whole gives no fields, like one that is too large.
  if (!read_error && body.size() <= kMaxFormBytes) form.ParseQuery(body);
  return form;
}

HandlerFn RefuseLargeForms(HandlerFn inner) {
  return [inner = std::move(inner)](const Request& req, Response& res) {
    if (FormBodyTooLarge(req)) {
      PlainError(res, 413, "Request Entity Too Large");
      return;
    }
    inner(req, res);
  };
}

FormValues ParseForm(const Request& req) {
  FormValues form = ParsePostForm(req);
  form.ParseQuery(req.raw_query);
  return form;
}

}  // namespace wm::net
