#include "capture/local_ca.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <boost/asio/ip/address.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/unique_fd.h"
#include "base/write_all.h"

namespace wm::capture {
namespace {

using base::Err;
using base::ErrorCode;

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

X509Ptr ownX509(X509* x) { return X509Ptr(x, X509Free{}); }
KeyPtr ownKey(EVP_PKEY* k) { return KeyPtr(k, KeyFree{}); }

base::Error sslError(const std::string& what) {
  char text[256];
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  return Err(ErrorCode::kUnknown, what + ": " + text);
}

KeyPtr newKey() { return ownKey(EVP_EC_gen("P-256")); }

bool randomSerial(X509* x) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  bytes[0] &= 0x7f;  // positive
  std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(BN_bin2bn(bytes, sizeof bytes, nullptr), BN_free);
  return bn && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(x)) != nullptr;
}

bool addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

bool setName(X509_NAME* name, const std::string& cn, const char* org) {
  return X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(org), -1, -1,
                                    0) == 1 &&
         X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()),
                                    -1, -1, 0) == 1;
}

std::string pemOf(const std::function<int(BIO*)>& write) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) return {};
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes `text` to `path`, made new with `mode` (an existing file is
// replaced by renaming a fresh one over it, so its mode is ours).
base::Status writeNew(const std::string& path, const std::string& text, mode_t mode) {
  const std::string tmp = path + ".new";
  ::unlink(tmp.c_str());
  base::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd) return Err(ErrorCode::kIo, "open " + tmp + ": " + std::strerror(errno));
  if (::fchmod(fd.get(), mode) != 0) return Err(ErrorCode::kIo, "chmod " + tmp + ": " + std::strerror(errno));
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  if (auto st = base::WriteAllAt(fd.get(), {bytes, text.size()}, 0); !st) return st;
  if (::fsync(fd.get()) != 0) return Err(ErrorCode::kIo, "fsync " + tmp + ": " + std::strerror(errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return Err(ErrorCode::kIo, "rename " + path + ": " + std::strerror(errno));
  return base::Status::Ok();
}

}  // namespace

bool LocalCa::UsableHost(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty() || host.size() > 253) return false;
  // Only these characters, checked before any parser sees the text (which
  // would stop at a NUL byte or take a "%zone" suffix).
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == ':';
    if (!ok) return false;
  }
  if (host.find(':') != std::string_view::npos) {
    boost::system::error_code ec;
    boost::asio::ip::make_address(host, ec);
    return !ec;
  }
  return host.front() != '.' && host.find("..") == std::string_view::npos;
}

base::Status LocalCa::Ensure() {
  std::lock_guard lock(mu_);
  if (ca_cert_) return base::Status::Ok();
  if (!leaf_key_) {
    leaf_key_ = newKey();
    if (!leaf_key_) return sslError("EC key");
  }
  if (load()) return base::Status::Ok();
  return make();
}

base::Status LocalCa::load() {
  const std::string key_pem = readFile(folder_ + "/" + kKeyFile);
  const std::string cert_pem = readFile(folder_ + "/" + kCertFile);
  if (key_pem.empty() || cert_pem.empty()) return Err(ErrorCode::kNotFound, "no authority yet");
  BioPtr kb(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
  BioPtr cb(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
  KeyPtr key = ownKey(kb ? PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr) : nullptr);
  X509Ptr cert = ownX509(cb ? PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key || !cert || X509_check_private_key(cert.get(), key.get()) != 1) {
    return Err(ErrorCode::kCorrupt, "authority files do not match");
  }
  ca_key_ = std::move(key);
  ca_cert_ = std::move(cert);
  return base::Status::Ok();
}

base::Status LocalCa::make() {
  if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
    return Err(ErrorCode::kIo, "mkdir " + folder_ + ": " + std::strerror(errno));
  }
  ::chmod(folder_.c_str(), 0700);
  KeyPtr key = newKey();
  X509Ptr cert = ownX509(X509_new());
  if (!key || !cert) return sslError("authority key");
  X509* x = cert.get();
  bool ok = X509_set_version(x, 2) == 1 && randomSerial(x) &&
            X509_gmtime_adj(X509_getm_notBefore(x), -24 * 3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(x), 10L * 365 * 24 * 3600) != nullptr &&
            setName(X509_get_subject_name(x), "Wickmere Local CA", "Wickmere") &&
            X509_set_issuer_name(x, X509_get_subject_name(x)) == 1 && X509_set_pubkey(x, key.get()) == 1 &&
            addExt(x, x, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
            addExt(x, x, NID_key_usage, "critical,keyCertSign,cRLSign") &&
            addExt(x, x, NID_subject_key_identifier, "hash") && X509_sign(x, key.get(), EVP_sha256()) > 0;
  if (!ok) return sslError("authority certificate");
  const std::string key_pem =
      pemOf([&](BIO* b) { return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  const std::string cert_pem = pemOf([&](BIO* b) { return PEM_write_bio_X509(b, x); });
  if (key_pem.empty() || cert_pem.empty()) return sslError("PEM");
  if (auto st = writeNew(folder_ + "/" + kKeyFile, key_pem, 0600); !st) return st;
  if (auto st = writeNew(folder_ + "/" + kCertFile, cert_pem, 0644); !st) return st;
  ca_key_ = std::move(key);
  ca_cert_ = std::move(cert);
  return base::Status::Ok();
}

std::string LocalCa::CertificatePem() const {
  std::lock_guard lock(mu_);
  if (!ca_cert_) return {};
  return pemOf([&](BIO* b) { return PEM_write_bio_X509(b, ca_cert_.get()); });
}

base::Result<LeafCert> LocalCa::LeafFor(std::string_view host) {
  if (!UsableHost(host)) return Err(ErrorCode::kInvalidArgument, "host not usable in a certificate");
  std::string bare(host);
  if (bare.front() == '[') bare = bare.substr(1, bare.size() - 2);
  std::lock_guard lock(mu_);
  if (!ca_cert_) return Err(ErrorCode::kFailedPrecondition, "no authority");
  if (auto it = leaves_.find(bare); it != leaves_.end()) return LeafCert{it->second, leaf_key_};
  X509Ptr cert = ownX509(X509_new());
  if (!cert) return sslError("leaf");
  X509* x = cert.get();
  boost::system::error_code ec;
  boost::asio::ip::make_address(bare, ec);
  const std::string san = (ec ? "DNS:" : "IP:") + bare;
  const std::string cn = bare.substr(0, 64);
  const bool ok = X509_set_version(x, 2) == 1 && randomSerial(x) &&
                  X509_gmtime_adj(X509_getm_notBefore(x), -24 * 3600) != nullptr &&
                  X509_gmtime_adj(X509_getm_notAfter(x), 390L * 24 * 3600) != nullptr &&
                  setName(X509_get_subject_name(x), cn, "Wickmere") &&
                  X509_set_issuer_name(x, X509_get_subject_name(ca_cert_.get())) == 1 &&
                  X509_set_pubkey(x, leaf_key_.get()) == 1 && addExt(x, ca_cert_.get(), NID_subject_alt_name, san) &&
                  addExt(x, ca_cert_.get(), NID_basic_constraints, "critical,CA:FALSE") &&
                  addExt(x, ca_cert_.get(), NID_key_usage, "critical,digitalSignature") &&
                  addExt(x, ca_cert_.get(), NID_ext_key_usage, "serverAuth") &&
                  addExt(x, ca_cert_.get(), NID_authority_key_identifier, "keyid:always") &&
                  X509_sign(x, ca_key_.get(), EVP_sha256()) > 0;
  if (!ok) return sslError("leaf certificate");
  if (leaves_.size() >= kMaxCachedLeaves) leaves_.clear();
  leaves_.emplace(bare, cert);
  return LeafCert{std::move(cert), leaf_key_};
}

}  // namespace wm::capture
