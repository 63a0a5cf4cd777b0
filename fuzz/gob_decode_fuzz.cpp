// Stored record streams: arbitrary bytes decoded as each record type must give
// a record or an error, never a crash; a record that decodes must encode, and
// its stream must decode to the same record again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/gob/decoder.h"
#include "store/records.h"

namespace {

template <typename R>
void roundTrip(std::string_view bytes) {
  R first;
  if (!wm::store::Decode(bytes, &first).ok()) return;
  auto again = wm::store::Encode(first);
  if (!again.ok()) std::abort();
  R second;
  if (!wm::store::Decode(*again, &second).ok()) std::abort();
  if (!(first == second)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)wm::store::gob::Decode(bytes);
  roundTrip<wm::store::OutData>(bytes);
  roundTrip<wm::store::EnvName>(bytes);
  roundTrip<wm::store::Project>(bytes);
  roundTrip<wm::store::Doc>(bytes);
  return 0;
}
