// Writing a reply whose body is a range of an open file: the head in wire
// form, then the body with sendfile(2), so the file's bytes go from the page
// cache to the socket without passing through this process. Used by the
// server session for file bodies (shared-folder files and archive entries).
// A coroutine on the connection's strand; the socket must belong to it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <chrono>
#include <cstdint>
#include <string>

namespace wm::net {

// The head of `header` as it goes on the wire: status line, fields, empty line.
template <typename Fields>
std::string WireHead(const boost::beast::http::response_header<Fields>& header) {
  std::string out = header.version() == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  out += std::to_string(header.result_int());
  out += ' ';
  const auto reason = header.reason();
  out += reason.empty() ? boost::beast::http::obsolete_reason(header.result()) : reason;
  out += "\r\n";
  for (const auto& field : header) {
    out += field.name_string();
    out += ": ";
    out += field.value();
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

// Writes `head`, then bytes [offset, offset+length) of the file `fd`. Every
// wait for the socket to take more is bounded by `stall`. Returns false when
// the connection failed, stalled, or the file ended early.
boost::asio::awaitable<bool> SendHeadAndFile(boost::asio::ip::tcp::socket& socket, std::string head, int fd,
                                            uint64_t offset, uint64_t length, std::chrono::milliseconds stall);

// Blocks SIGPIPE in the calling thread for good, sparing SendHeadAndFile two
// system calls per file. For threads that serve connections only: threads
// and programs started from this thread inherit the blocked signal.
void BlockPipeSignal();

}  // namespace wm::net
