// How a request head is read from the wire: the head parser's configuration,
// the allowance for one head, the split between bodies held in memory and
// bodies spooled to disk, and the answer to a head that cannot be served.
// Shared by the server session and the request fuzz target, so that the
// target runs exactly the configuration the server runs. Pure; any thread.
#pragma once

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstdint>
#include <string_view>

namespace wm::net {

// Largest request head (request line, fields and the empty line) accepted,
// in bytes. One stored field name or value holds at most 65,533 bytes, so a
// head within this allowance can never hold a field too large to store.
inline constexpr uint32_t kHeadAllowance = 65535;

// Upper bound of a connection's read buffer: a whole head's allowance, and
// never more, so that an unfinished head costs at most this much memory.
inline constexpr size_t kReadBufferLimit = kHeadAllowance + 1;

// Bodies with a known length up to this size are read into memory; longer
// ones, and chunked ones, are spooled to a temporary file.
inline constexpr uint64_t kMemoryBodyLimit = 256 * 1024;

using HeadParser = boost::beast::http::request_parser<boost::beast::http::empty_body>;

// Sets the head allowance and leaves the body length unbounded (the body is
// read by a second parser built from this one).
void ConfigureHeadParser(HeadParser& parser);

// True when the body announced by a finished head is read into memory.
bool BodyFitsInMemory(const HeadParser& parser);

enum class HeadFault {
  kNone,
  kClosed,     // the peer went away or the read was cut: close without answer
  kTooLarge,   // 431
  kMalformed,  // 400
};

// What a failed head read means for the connection.
HeadFault ClassifyHeadError(const boost::beast::error_code& ec);

// The whole reply (head and text) for a fault that is answered; empty for
// kNone and kClosed. The connection is closed after it.
std::string_view HeadFaultReply(HeadFault fault);

}  // namespace wm::net
