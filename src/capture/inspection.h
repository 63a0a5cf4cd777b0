// Inspection: the switch that makes the capture proxy read HTTPS, and what
// reading it needs. While it is off (the default) a CONNECT is a raw
// tunnel and an absolute "https://" target is refused, as always; while it
// is on, the proxy answers a CONNECT itself, ends the client's TLS with a
// certificate from the local authority (local_ca.h), and sends each
// decrypted request to the server over TLS that it verifies in full.
//
// The TLS settings: the server side offers only "http/1.1" by ALPN and
// TLS 1.2 or later; the client side verifies the server's chain against the
// system's authorities (OpenSSL's default paths, so SSL_CERT_FILE and
// SSL_CERT_DIR apply) and its name, and offers only "http/1.1". Both
// contexts are made once and shared (the client one, which reads the
// system's authorities, when it is first asked for, so that a program that
// never inspects spends neither the time nor the memory); every member may be
// called from any thread.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"
#include "capture/local_ca.h"

namespace wm::capture {

// The local authority's folder, under the working folder.
inline constexpr const char* kCaFolder = "ca";

class Inspection {
 public:
  // REQUIRES: `ca_folder` is where the local authority is kept.
  explicit Inspection(std::string ca_folder);

  bool On() const { return on_.load(std::memory_order_relaxed); }
  // Switches inspection; switching on first makes (or loads) the authority
  // and fails, leaving it off, when that fails.
  base::Status SetOn(bool on);

  LocalCa& Ca() { return ca_; }
  boost::asio::ssl::context& ServerContext() { return server_; }
  boost::asio::ssl::context& ClientContext();

 private:
  std::atomic<bool> on_{false};
  LocalCa ca_;
  boost::asio::ssl::context server_{boost::asio::ssl::context::tls_server};
  std::once_flag client_once_;
  std::unique_ptr<boost::asio::ssl::context> client_;
};

}  // namespace wm::capture
