// Query strings and URL-encoded bodies: parsing must never fail loudly, a
// decoded value re-encoded and decoded again must come back unchanged, and a
// body gives the same fields as the same text in a query.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  wm::net::FormValues form;
  form.ParseQuery(text);
  for (const auto& [key, value] : form.Pairs()) {
    std::string back;
    if (!wm::net::QueryUnescape(wm::net::QueryEscape(value), back) || back != value) std::abort();
    (void)key;
  }
  std::string out;
  wm::net::QueryUnescape(text, out);
  // The same text as a URL-encoded request body gives the same fields.
  wm::net::Request req;
  req.method = "POST";
  req.headers.set("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  req.body = std::string(text);
  if (wm::net::ParsePostForm(req).Pairs() != form.Pairs()) std::abort();
  return 0;
}
