#include "web/pages.h"

#include <map>

#include "web/views.h"

namespace wm::web {
namespace {

std::map<std::string, net::HandlerFn>& registry() {
  static std::map<std::string, net::HandlerFn> pages;
  return pages;
}

void index(const net::Request&, net::Response& res) { LoadView(res, "tool/index"); }

}  // namespace

void RegisterPage(const std::string& name, net::HandlerFn handler) { registry()[name] = std::move(handler); }

net::HandlerFn PageHandler(const std::string& name) {
  auto it = registry().find(name);
  return it == registry().end() ? net::HandlerFn() : it->second;
}

void RegisterBuiltinPages() { RegisterPage("index", index); }

}  // namespace wm::web
