#include "web/reply.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/md5.h"
#include "net/form.h"

namespace wm::web {
namespace {

// A JSONP callback must be a script name ("cb", "jQuery191_1", "ns.fn"), so
// that a crafted link cannot make the reply run code of its own.
bool isScriptName(const std::string& name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '_' && c != '$' && c != '.') return false;
  }
  return true;
}

}  // namespace

void Ajax(const net::Request& req, net::Response& res, int code, std::string_view msg,
          const base::Json& data, const base::Json& after) {
  base::Json envelope = base::Json::object();
  envelope["code"] = code;
  envelope["msg"] = std::string(msg);
  envelope["data"] = data;
  if (after.is_object()) {
    for (const auto& [name, value] : after.items()) envelope[name] = value;
  }
  const std::string json = base::GoJson(envelope);
  const std::string callback = net::ParseForm(req).Get("callback");
  res.status = 200;
  if (isScriptName(callback)) {
    res.SetHeader("Content-Type", "application/javascript;charset=utf-8");
    res.text = callback + "(" + json + ")";
  } else {
    res.SetHeader("Content-Type", "application/json;charset=utf-8");
    res.text = json;
  }
}

std::string GetIp(const net::Request& req) {
  const std::string real = req.Header("X-Real-Ip");
  if (!real.empty()) return real;
  const std::string first = req.remote_addr.substr(0, req.remote_addr.find(':'));
  return first == "[" ? "localhost" : first;
}

std::map<std::string, std::string> GetHostPort(std::string_view text) {
  std::map<std::string, std::string> out;
  if (text.empty()) return out;
  const auto colon = text.find(':');
  out["host"] = std::string(text.substr(0, colon));
  if (colon != std::string_view::npos) {
    std::string_view rest = text.substr(colon + 1);
    out["port"] = std::string(rest.substr(0, rest.find(':')));
  }
  return out;
}

base::Result<std::vector<std::string>> GetLocalIp() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return base::Err(std::string("getifaddrs: ") + std::strerror(errno));
  std::vector<std::string> out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr) continue;
    char buf[INET6_ADDRSTRLEN] = {};
    if (a->ifa_addr->sa_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof buf);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, buf, sizeof buf);
    } else {
      continue;
    }
    out.emplace_back(buf);
  }
  ::freeifaddrs(list);
  return out;
}

std::string Md5(std::string_view text) { return base::Md5Hex(text); }

}  // namespace wm::web
