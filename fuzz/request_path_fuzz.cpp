// Request targets through target parsing, the multiplexer, the file server
// and the access policy, as the server runs them. The input is
//   byte 0        bit 0: loopback peer; bits 1-3: method
//   then lines    the target, then header lines "Name: value"
// Properties checked on every input:
//  - no answer carries CR, LF or NUL in any header value;
//  - a Location is made of printable ASCII without space or backslash,
//    begins with one "/" (mux) or is relative (file server), and its path is
//    clean;
//  - the guard is handed the pattern of the route that finally serves the
//    request: the route Resolve() picks, or the one the redirect leads to
//    within two hops;
//  - a peer that is not on this machine reaches no pattern but the shared
//    folder, the static files and the two network endpoints;
//  - CONNECT is always 405; a path with a control character always 400.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "net/file_server.h"
#include "net/mux.h"
#include "web/access_policy.h"

namespace {

using wm::net::FileNode;
using wm::net::Mux;
using wm::net::Request;
using wm::net::Response;

void check(bool ok) {
  if (!ok) std::abort();
}

// A small tree in memory: a file, a folder with an index, a folder without.
class MemoryTree : public wm::net::FileTree {
 public:
  MemoryTree() {
    auto bytes = std::make_shared<const std::string>("0123456789");
    files_["/a b.txt"] = bytes;
    files_["/dir/index.html"] = bytes;
    files_["/list/x"] = bytes;
  }
  FileNode Stat(const std::string& name) const override {
    FileNode node;
    if (auto it = files_.find(name); it != files_.end()) {
      node.status = FileNode::Status::kOk;
      node.size = it->second->size();
      node.bytes = it->second;
      return node;
    }
    for (const auto& [path, bytes] : files_) {
      if (path.compare(0, name.size(), name) == 0 && (name == "/" || path[name.size()] == '/')) {
        node.status = FileNode::Status::kOk;
        node.is_dir = true;
        return node;
      }
    }
    return node;
  }
  bool List(const std::string&, std::vector<wm::net::DirEntry>& out) const override {
    out.push_back({"x", false});
    return true;
  }

 private:
  std::map<std::string, std::shared_ptr<const std::string>> files_;
};

constexpr const char* kPatterns[] = {"/", "/tool/post", "/tool/supload", "/tool/ajaxlocalip", "/tool/getversion",
                                     "/tool/ajaxpost", "/static/", "/static/js/", "/tool/x/"};

// The mux under test; every handler tags its answer with its pattern.
struct Setup {
  Mux mux;
  std::string guard_saw;
  Setup() {
    for (const char* p : kPatterns) {
      const std::string pattern = p;
      mux.Handle(pattern, [pattern](const Request&, Response& res) { res.SetHeader("X-Pattern", pattern); });
    }
    // The shared folder as the program mounts it: a quick step that answers
    // files and leaves listings to the handler.
    auto tree = std::make_shared<MemoryTree>();
    auto quick = wm::net::FileServerQuick(tree, "/s/");
    auto files = wm::net::FileServer(tree, "/s/");
    mux.Handle(
        "/s/",
        [quick](const Request& req, Response& res) {
          if (!quick(req, res)) return false;
          res.SetHeader("X-Pattern", "/s/");
          return true;
        },
        [files](const Request& req, Response& res) {
          files(req, res);
          res.SetHeader("X-Pattern", "/s/");
        },
        wm::net::RunOn::kWorkPool);
    mux.SetGuard([this](const Request& req, const std::string& pattern, Response& res) {
      guard_saw = pattern;
      return wm::web::RefuseByAccessPolicy(req, pattern, res);
    });
  }
};

void checkHeaders(const Response& res) {
  for (const auto& field : res.headers) {
    for (char c : field.value()) check(c != '\r' && c != '\n' && c != '\0');
  }
}

std::string headerOf(const Response& res, const char* name) {
  auto it = res.headers.find(name);
  return it == res.headers.end() ? std::string() : std::string(it->value());
}

bool isClean(std::string_view path) {
  return path.find("//") == std::string_view::npos && path.find("/./") == std::string_view::npos &&
         path.find("/../") == std::string_view::npos && !path.ends_with("/..") && !path.ends_with("/.");
}

void checkLocation(const std::string& loc) {
  for (unsigned char c : loc) check(c > 0x20 && c < 0x7f && c != '\\');
}

bool openToNetwork(const std::string& pattern) {
  return pattern == "/s/" || pattern == "/static/" || pattern == "/static/js/" || pattern == "/tool/supload" ||
         pattern == "/tool/ajaxlocalip";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup* setup = new Setup();
  if (size == 0) return 0;
  static constexpr const char* kMethods[] = {"GET", "HEAD", "POST", "OPTIONS", "CONNECT", "PUT", "DELETE", "TRACE"};
  Request req;
  req.loopback_peer = data[0] & 1;
  req.method = kMethods[(data[0] >> 1) & 7];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto eol = rest.find('\n');
  req.target = std::string(rest.substr(0, eol));
  rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      try {
        req.headers.insert(std::string(line.substr(0, colon)), std::string(value));
      } catch (const std::exception&) {
        return 0;  // a name the header parser would not have let through
      }
    }
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  if (!wm::net::ParseTarget(req)) return 0;

  Mux& mux = setup->mux;
  setup->guard_saw = "\x01unset";
  Response guarded;
  const bool answered = mux.Guarded(req, guarded);
  checkHeaders(guarded);
  const Mux::Match m = mux.Resolve(req);

  if (req.method == "CONNECT") check(answered && guarded.status == 405);
  if (req.method != "CONNECT" && req.path.starts_with("/") && wm::net::HasControl(req.path)) {
    check(answered && guarded.status == 400);
  }
  if (m.status) {
    check(answered && guarded.status == m.status);
    return 0;
  }
  check(setup->guard_saw == m.pattern);
  if (answered) {
    check(guarded.status == 403);
    return 0;
  }
  if (!req.loopback_peer) check(openToNetwork(m.pattern));

  if (!m.redirect.empty()) {
    checkLocation(m.redirect);
    check(m.redirect.starts_with("/") && !m.redirect.starts_with("//"));
    // Follow the redirect: it must end at the pattern the guard judged.
    std::string location = m.redirect;
    for (int hop = 0;; ++hop) {
      check(hop < 2);
      Request next;
      next.method = "GET";
      next.target = location;
      check(wm::net::ParseTarget(next));
      check(isClean(next.path));
      const Mux::Match n = mux.Resolve(next);
      check(n.status == 0 && n.pattern == m.pattern);
      if (n.redirect.empty()) break;
      location = n.redirect;
    }
    return 0;
  }
  if (!m.route) return 0;
  check(m.route->fn != nullptr);
  Response served = guarded;
  // The quick step, when the route has one, answers or leaves the Response as
  // it was for the handler.
  if (!m.route->quick || !m.route->quick(req, served)) {
    if (m.route->quick) check(served.status == guarded.status && served.BodyLength() == guarded.BodyLength());
    m.route->fn(req, served);
  }
  checkHeaders(served);
  check(headerOf(served, "X-Pattern") == m.pattern);
  const std::string loc = headerOf(served, "Location");
  if (!loc.empty()) {
    checkLocation(loc);
    check(!loc.starts_with("/"));  // the file server's redirects are relative
    const auto colon = loc.find(':');
    check(colon == std::string::npos || loc.find('/') < colon);  // never a scheme
  }
  return 0;
}
