#include "capture/inspection.h"

#include <openssl/ssl.h>

namespace wm::capture {
namespace ssl = boost::asio::ssl;
namespace {

constexpr auto kOptions = ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                          ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::no_compression;

constexpr unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// ALPN on the client-facing side: "http/1.1" when offered, else none.
int selectHttp11(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
                 void*) {
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, outlen, kHttp11, sizeof kHttp11, in, inlen) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

Inspection::Inspection(std::string ca_folder) : ca_(std::move(ca_folder)) {
  boost::system::error_code ignored;
  server_.set_options(kOptions, ignored);
  SSL_CTX_set_alpn_select_cb(server_.native_handle(), selectHttp11, nullptr);
}

ssl::context& Inspection::ClientContext() {
  std::call_once(client_once_, [this] {
    auto client = std::make_unique<ssl::context>(ssl::context::tls_client);
    boost::system::error_code ignored;
    client->set_options(kOptions, ignored);
    client->set_default_verify_paths(ignored);
    client->set_verify_mode(ssl::verify_peer, ignored);
    SSL_CTX_set_alpn_protos(client->native_handle(), kHttp11, sizeof kHttp11);
    client_ = std::move(client);
  });
  return *client_;
}

base::Status Inspection::SetOn(bool on) {
  if (on) {
    if (auto st = ca_.Ensure(); !st) return st;
    // Read the system's authorities here rather than on a proxy thread.
    (void)ClientContext();
  }
  on_.store(on, std::memory_order_relaxed);
  return base::Status::Ok();
}

}  // namespace wm::capture
