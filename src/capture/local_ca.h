// LocalCa: the certificate authority the capture proxy signs its stand-in
// server certificates with, so that a browser that trusts it lets the proxy
// read HTTPS exchanges. Made on first use and kept in the folder handed to
// the constructor: "wickmere-ca.key" (the authority's private key, written
// owner-readable only, 0600, in a folder of mode 0700) and
// "wickmere-ca.crt" (its certificate, PEM). Leaf certificates are signed on
// the fly for one host each (a DNS name or an IP address in the subject
// alternative name), share one key made per process, and are kept in a
// bounded cache. Every member may be called from any thread.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wm::capture {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::shared_ptr<X509>;
using KeyPtr = std::shared_ptr<EVP_PKEY>;

struct LeafCert {
  X509Ptr cert;
  KeyPtr key;
};

class LocalCa {
 public:
  static constexpr size_t kMaxCachedLeaves = 1024;
  static constexpr const char* kKeyFile = "wickmere-ca.key";
  static constexpr const char* kCertFile = "wickmere-ca.crt";

  // REQUIRES: `folder` is where the authority lives (made when missing).
  explicit LocalCa(std::string folder) : folder_(std::move(folder)) {}

  // Loads the authority from its folder, or makes and stores a new one when
  // there is none. Idempotent; an error says what failed (and nothing is
  // half-written: a key without its certificate is made again).
  base::Status Ensure();

  // The authority's certificate as PEM. REQUIRES: Ensure() succeeded.
  std::string CertificatePem() const;

  // The certificate for `host` (a DNS name of letters, digits, "-", "_" and
  // ".", or an IP address, IPv6 with or without brackets), signed by the
  // authority. Invalid-argument error for any other host text.
  // REQUIRES: Ensure() succeeded.
  base::Result<LeafCert> LeafFor(std::string_view host);

  // True when `host` may be named in a leaf certificate.
  static bool UsableHost(std::string_view host);

 private:
  base::Status load();
  base::Status make();

  const std::string folder_;
  mutable std::mutex mu_;
  X509Ptr ca_cert_;
  KeyPtr ca_key_;
  KeyPtr leaf_key_;
  std::map<std::string, X509Ptr, std::less<>> leaves_;
};

}  // namespace wm::capture
