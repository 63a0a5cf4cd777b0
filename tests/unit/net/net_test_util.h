// Helpers for tests that call handlers directly: requests built in memory,
// response bodies read back whatever their kind, and temporary folders.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_types.h"
#include "temp_dir.h"

namespace wm::net::testing {

// A request as the server session would build it, for `target` ("/p?q").
inline Request MakeRequest(std::string method, std::string_view target,
                           std::vector<std::pair<std::string, std::string>> headers = {},
                           std::string body = {}) {
  Request req;
  req.method = std::move(method);
  req.target = std::string(target);
  const auto q = target.find('?');
  req.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) req.raw_query = std::string(target.substr(q + 1));
  for (auto& [k, v] : headers) req.headers.insert(k, v);
  req.body = std::move(body);
  req.remote_addr = "127.0.0.1:40000";
  req.loopback_peer = true;
  return req;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes a response would send, whatever the kind of its body.
inline std::string BodyBytes(const Response& res) {
  switch (res.body.kind) {
    case ResponseBody::Kind::kText:
      return res.text;
    case ResponseBody::Kind::kShared:
      return res.body.shared->substr(res.body.offset, res.body.length);
    case ResponseBody::Kind::kFile: {
      std::string out(res.body.length, '\0');
      const ssize_t n = ::pread(res.body.file->fd(), out.data(), out.size(), off_t(res.body.offset));
      out.resize(n > 0 ? size_t(n) : 0);
      return out;
    }
  }
  return {};
}

// The value of field `name` in the answer: among its fixed lines or its
// headers; "" when it has none.
inline std::string HeaderOf(const Response& res, std::string_view name) {
  if (res.fixed_fields) {
    std::string_view lines = *res.fixed_fields;
    while (!lines.empty()) {
      const size_t end = lines.find("\r\n");
      const std::string_view line = lines.substr(0, end);
      const size_t colon = line.find(':');
      if (colon != std::string_view::npos && boost::beast::iequals(line.substr(0, colon), name)) {
        return std::string(line.substr(colon + 2));
      }
      if (end == std::string_view::npos) break;
      lines.remove_prefix(end + 2);
    }
  }
  auto it = res.headers.find(boost::beast::string_view(name.data(), name.size()));
  return it == res.headers.end() ? std::string() : std::string(it->value());
}

using ::wm::test_support::TempDir;

}  // namespace wm::net::testing
