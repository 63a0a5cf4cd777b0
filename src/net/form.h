// Form values: the query string and URL-encoded body fields of a request, with
// the lookup rules pages rely on (first value wins; body fields before query
// fields). Built per request; not shared.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_types.h"

namespace wm::net {

class FormValues {
 public:
  // Parses "a=1&b=2" text. Malformed pairs are skipped; the rest still count.
  // Returns false when any pair was malformed.
  bool ParseQuery(std::string_view text);

  // Returns the first value of `key`, or "".
  std::string Get(std::string_view key) const;
  bool Has(std::string_view key) const;
  std::vector<std::string> All(std::string_view key) const;
  const std::vector<std::pair<std::string, std::string>>& Pairs() const { return pairs_; }

  void Add(std::string key, std::string value) { pairs_.emplace_back(std::move(key), std::move(value)); }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

// True when the request carries an "application/x-www-form-urlencoded" body
// that form parsing reads (POST, PUT, PATCH).
bool HasUrlEncodedBody(const Request& req);

// URL-encoded bodies larger than this are not read as form fields.
inline constexpr uint64_t kMaxFormBytes = 10 << 20;

// True when the request carries a URL-encoded body larger than kMaxFormBytes.
bool FormBodyTooLarge(const Request& req);

// Returns a handler that answers 413 instead of calling `inner` when the
// request's URL-encoded body is larger than form parsing reads.
HandlerFn RefuseLargeForms(HandlerFn inner);

// Body fields first, then query fields: Get() prefers the body's value. A
// URL-encoded body larger than kMaxFormBytes gives no fields; at most that
// much of it is ever read.
FormValues ParseForm(const Request& req);

// Body fields only ("post form"), with the same bound.
FormValues ParsePostForm(const Request& req);

// Percent-decodes a query component ("+" is a space). Returns false when an
// escape is malformed.
bool QueryUnescape(std::string_view in, std::string& out);

// Percent-encodes a query component the usual way (space as "+").
std::string QueryEscape(std::string_view in);

}  // namespace wm::net
