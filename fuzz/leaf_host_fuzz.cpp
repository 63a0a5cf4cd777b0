// The host of a CONNECT line, as the capture proxy's local authority takes
// it: a host that UsableHost accepts gets a leaf certificate whose subject
// alternative name is exactly one entry naming that host (no text of the
// line can add names), and any other host is refused without a certificate.
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "capture/local_ca.h"

namespace {

std::string scratchFolder() {
  char folder[] = "/tmp/leaf-host-fuzz-XXXXXX";
  if (!mkdtemp(folder)) std::abort();
  return std::string(folder) + "/ca";
}

// One authority for the whole run (made once, in a scratch folder).
wm::capture::LocalCa& authority() {
  static wm::capture::LocalCa ca(scratchFolder());
  static const bool made = static_cast<bool>(ca.Ensure());
  if (!made) std::abort();
  return ca;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view host(reinterpret_cast<const char*>(data), size);
  auto leaf = authority().LeafFor(host);
  if (!wm::capture::LocalCa::UsableHost(host)) {
    if (leaf) std::abort();
    return 0;
  }
  if (!leaf) std::abort();
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(leaf->cert.get(), NID_subject_alt_name, nullptr, nullptr));
  if (!names) std::abort();
  const int count = sk_GENERAL_NAME_num(names);
  GENERAL_NAMES_free(names);
  if (count != 1) std::abort();
  std::string bare(host);
  if (bare.size() > 2 && bare.front() == '[') bare = bare.substr(1, bare.size() - 2);
  const int matches = X509_check_host(leaf->cert.get(), bare.data(), bare.size(), 0, nullptr) == 1 ||
                      X509_check_ip_asc(leaf->cert.get(), bare.c_str(), 0) == 1;
  if (!matches) std::abort();
  return 0;
}
