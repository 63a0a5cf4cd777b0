// The "timing" object of a live /tool/ajaxpost reply: the phases of the
// final exchange in whole microseconds, the redirects before it, the peer,
// the HTTP version and the sizes of the answer. It goes only into the live
// reply envelope (after "data"), never into the history record.
// Pure function; any thread.
#pragma once

#include <cstddef>

#include "base/go_json.h"
#include "net/http_client.h"

namespace wm::workbench {

// {"dns_us", "connect_us", "tls_us", "send_us", "wait_us", "download_us",
//  "redirect_us", "total_us", "redirects", "remote_ip", "remote_port",
//  "http_version", "size_received", "size_header", "size_decoded"}:
// size_received is the body as it came over the wire, size_decoded the text
// shown after content decoding and character-set conversion.
base::Json ExchangeTimingJson(const net::ExchangeTiming& t, int redirects, size_t decoded_bytes);

}  // namespace wm::workbench
