// Writing a reply whose body is a range of an open file: the head in wire
// form, then the body with sendfile(2), so the file's bytes go from the page
// cache to the socket without passing through this process. Used by the
// server session for file bodies (shared-folder files and archive entries).
// A coroutine on the connection's strand; the socket must belong to it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace wm::net {

// Writes `head`, then bytes [offset, offset+length) of the file `fd`. Every
// wait for the socket to take more is bounded by `stall`. Returns false when
// the connection failed, stalled, or the file ended early.
// REQUIRES: `head` stays valid until the returned awaitable completes.
boost::asio::awaitable<bool> SendHeadAndFile(boost::asio::ip::tcp::socket& socket, std::string_view head, int fd,
                                            uint64_t offset, uint64_t length, std::chrono::milliseconds stall);

// Blocks SIGPIPE in the calling thread for good, sparing SendHeadAndFile two
// system calls per file. For threads that serve connections only: threads
// and programs started from this thread inherit the blocked signal.
void BlockPipeSignal();

}  // namespace wm::net
