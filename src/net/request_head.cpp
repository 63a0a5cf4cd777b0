#include "net/request_head.h"

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>

namespace wm::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

void ConfigureHeadParser(HeadParser& parser) {
  parser.header_limit(kHeadAllowance);
  parser.body_limit(boost::none);
  parser.eager(false);
}

bool BodyFitsInMemory(const HeadParser& parser) {
  const auto length = parser.content_length();
  return length && *length <= kMemoryBodyLimit;
}

HeadFault ClassifyHeadError(const beast::error_code& ec) {
  if (!ec) return HeadFault::kNone;
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) return HeadFault::kTooLarge;
  static const auto& http_errors = beast::error_code(http::error::end_of_stream).category();
  if (ec.category() == http_errors && ec != http::error::end_of_stream &&
      ec != http::error::partial_message && ec != http::error::need_more) {
    return HeadFault::kMalformed;
  }
  return HeadFault::kClosed;
}

std::string_view HeadFaultReply(HeadFault fault) {
  switch (fault) {
    case HeadFault::kTooLarge:
      return "HTTP/1.1 431 Request Header Fields Too Large\r\n"
             "Content-Type: text/plain; charset=utf-8\r\n"
             "Connection: close\r\n\r\n431 Request Header Fields Too Large";
    case HeadFault::kMalformed:
      return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; "
             "charset=utf-8\r\nConnection: close\r\n\r\n400 Bad Request";
    default:
      return {};
  }
}

}  // namespace wm::net
