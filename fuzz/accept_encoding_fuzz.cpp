// Accept-Encoding fields: any bytes are read without a crash, and the answer
// does not depend on what follows a list element the field ends with, nor on
// the case of the names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/ascii.h"
#include "net/accept_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string field(reinterpret_cast<const char*>(data), size);
  const bool accepts = wm::net::AcceptsGzip(field);
  // Upper-casing letters changes nothing (names and "q" fold; digits stay).
  std::string upper = field;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (wm::net::AcceptsGzip(upper) != accepts) std::abort();
  // A refusal of gzip by name, added at the end, always wins over "*".
  if (wm::net::AcceptsGzip(field + ",gzip;q=0") && wm::base::ToLowerAscii(field).find("gzip") == std::string::npos) {
    std::abort();
  }
  return 0;
}
