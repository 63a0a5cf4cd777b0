// The tsung scenario written from arbitrary request texts and modes. Checked
// besides memory safety: the request's texts cannot add markup to the
// scenario. Every "<" opens one of the scenario's own elements, every "&"
// starts a character reference, no control character but the line feeds
// between elements is written, and the number of elements does not depend
// on the texts.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "loadtest/tsung_scenario.h"

namespace {

void check(bool ok, const char* what, const std::string& xml) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n%s\n", what, xml.c_str());
    std::abort();
  }
}

size_t count(const std::string& text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  wm::net::OutgoingRequest req;
  req.method = in.ConsumeRandomLengthString(16);
  req.url = (in.ConsumeBool() ? "http://" : "https://") + in.ConsumeRandomLengthString(64);
  const size_t headers = in.ConsumeIntegralInRange<size_t>(0, 4);
  for (size_t i = 0; i < headers; ++i) {
    std::string name = in.ConsumeRandomLengthString(16);
    req.headers.emplace_back(std::move(name), in.ConsumeRandomLengthString(32));
  }
  wm::loadtest::RunMode mode;
  mode.keep_alive = in.ConsumeBool();
  mode.duration = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(1, 100) : 0;
  mode.rate = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(1, 1000) : 0;
  const int64_t c = in.ConsumeIntegralInRange<int64_t>(1, 20);
  const int64_t n = in.ConsumeIntegralInRange<int64_t>(1, 100);
  req.body = in.ConsumeRemainingBytesAsString();

  auto xml = wm::loadtest::TsungScenario(req, mode, c, n);
  if (!xml.ok()) return 0;
  const std::string& s = *xml;
  static constexpr std::string_view kOpen[] = {"<?xml ", "<!DOCTYPE ", "<tsung ", "</tsung>", "<clients>", "</clients>",
                                               "<client ", "<servers>", "</servers>", "<server ", "<load", "</load>",
                                               "<user ", "<arrivalphase ", "</arrivalphase>", "<users ", "<sessions>",
                                               "</sessions>", "<session ", "</session>", "<for ", "</for>",
                                               "<request>", "</request>", "<http ", "</http>", "<http_header "};
  for (size_t at = s.find('<'); at != std::string::npos; at = s.find('<', at + 1)) {
    bool known = false;
    for (auto open : kOpen) known = known || std::string_view(s).substr(at, open.size()) == open;
    check(known, "every < opens one of the scenario's elements", s);
  }
  for (size_t at = s.find('&'); at != std::string::npos; at = s.find('&', at + 1)) {
    const std::string_view rest = std::string_view(s).substr(at);
    bool known = false;
    for (auto ref : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#10;", "&#13;", "&#9;"}) {
      known = known || rest.starts_with(ref);
    }
    check(known, "every & starts a reference", s);
  }
  for (char ch : s) {
    check(static_cast<unsigned char>(ch) >= 0x20 || ch == '\n', "no control character", s);
  }
  size_t per_request = 0;
  bool has_connection = false;
  for (const auto& [name, value] : req.headers) {
    if (wm::base::EqualFoldAscii(name, "Content-Type")) continue;  // an attribute of <http>
    ++per_request;
    has_connection = has_connection || wm::base::EqualFoldAscii(name, "Connection");
  }
  if (!mode.keep_alive && !has_connection) ++per_request;
  check(count(s, "<http_header ") == per_request * count(s, "<request>"), "each header becomes one element", s);
  check(count(s, "<request>") == count(s, "</request>"), "requests are closed", s);
  return 0;
}
