// Query strings and URL-encoded bodies: parsing must never fail loudly, and a
// decoded value re-encoded and decoded again must come back unchanged.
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
  return 0;
}
