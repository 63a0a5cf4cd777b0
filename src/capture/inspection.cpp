#include "capture/inspection.h"

#include <openssl/ssl.h>

namespace wm::capture {
namespace ssl = boost::asio::ssl;
namespace {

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
  const auto options = ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::no_compression;
  server_.set_options(options, ignored);
  SSL_CTX_set_alpn_select_cb(server_.native_handle(), selectHttp11, nullptr);
  client_.set_options(options, ignored);
  client_.set_default_verify_paths(ignored);
  client_.set_verify_mode(ssl::verify_peer, ignored);
  SSL_CTX_set_alpn_protos(client_.native_handle(), kHttp11, sizeof kHttp11);
}

base::Status Inspection::SetOn(bool on) {
  if (on) {
    if (auto st = ca_.Ensure(); !st) return st;
  }
  on_.store(on, std::memory_order_relaxed);
  return base::Status::Ok();
}

}  // namespace wm::capture
