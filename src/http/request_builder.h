// Request builder: turns the texts composed on the workbench page into one
// outgoing request. Two callers share it:
//   - the submission endpoint (BuildSubmission), which trims header values,
//     lets an exact "Content-Type" line win over the body kind and always
//     sends some Content-Type;
//   - the load tester (Request, HandleRequest), which uses header values as
//     given (less CR, LF and NUL, which would break the request line up),
//     lets the body kind's type replace a Content-Type header and writes
//     cookies straight into the Cookie header (net::CookieHeaderValue).
//
// Shared rules: the method is sent upper-cased; "get" and "head" (any case)
// carry no body; body kind "3" is multipart form data built from "name=value"
// pairs joined by "&", where a name starting with "@" attaches a file; every
// other body kind sends the parameter text unchanged. A pair's value is all
// text after its first "=" (so "k=YWJj==" keeps its padding); a cookie
// item's value likewise, trimmed of white space. A multipart body is always
// labelled with its own multipart type and boundary, whatever the header
// text says.
//
// File fields name any regular file that this process can read, by the path
// as written (relative paths from the working folder). A path that cannot be
// opened, is not a regular file, or would make the body larger than
// kMaxRequestBody is left out with one console line.
//
// The submission path leaves out Content-Length and Transfer-Encoding lines
// of the header text: the client frames the body itself.
//
// Pure functions apart from reading attached files and writing console lines
// to the stream given; any thread.
#pragma once

#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "net/http_client.h"

namespace wm::http {

inline constexpr char kFormUrlEncoded[] = "application/x-www-form-urlencoded";
// The most bytes of attached files in one multipart body: 256 MiB.
inline constexpr size_t kMaxRequestBody = size_t{256} << 20;

struct CookiePair {
  std::string name;
  std::string value;
  bool operator==(const CookiePair&) const = default;
};

struct HeaderLine {
  std::string name;
  std::string value;
  bool operator==(const HeaderLine&) const = default;
};

// Cookie text "a=1; b=2": items split at ";", name = text before the first
// "=" exactly as written, value = the rest, trimmed. Items without "=" are
// skipped. Order kept.
std::vector<CookiePair> ParseCookieText(std::string_view text);

// Header text, one "Name: value" per line: name = text before the first ":"
// exactly as written, value = the rest of the line (trimmed when
// trim_values, including a final carriage return). Lines without ":" are
// skipped. Order kept; duplicates are not merged here.
std::vector<HeaderLine> ParseHeaderText(std::string_view text, bool trim_values);

// "content-type" -> "Content-Type"; a name holding a byte that is not an
// HTTP token character (a blank, for instance) is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// True for a non-empty HTTP token.
bool ValidMethod(std::string_view method);

// Header fields as set on a request: one entry per canonical name, in the
// order first set; Set() replaces an earlier value of the same name.
class HeaderSet {
 public:
  void Set(std::string_view name, std::string value);
  const std::string* Find(std::string_view canonical_name) const;
  const std::vector<std::pair<std::string, std::string>>& Lines() const { return lines_; }

 private:
  std::vector<std::pair<std::string, std::string>> lines_;
};

struct MultipartBody {
  std::string boundary;
  std::string content_type;  // "multipart/form-data; boundary=" + boundary
  std::string body;
};

// A fresh random boundary (60 hexadecimal digits).
std::string RandomBoundary();

// Builds the multipart body of a parameter text with `boundary`. Console
// lines: a file that cannot be attached ("open <path>: <reason>"); with
// report_copy_errors also a file that cannot be read.
MultipartBody BuildMultipart(std::string_view parms, const std::string& boundary, std::ostream& console,
                             bool report_copy_errors);

// True for the header names whose lines the submission path leaves out.
bool IsFramingHeader(std::string_view name);

// The error text of a request head that no HTTP/1.1 peer could read: a header
// name that is not a token, or a value with control characters. Empty when
// the request may be sent.
std::string CheckSendable(const net::OutgoingRequest& req);

// --- load tester ---

// A load-test job's request fields.
struct RequestParts {
  std::string Url;
  std::string Method;
  std::string Param;
  std::vector<CookiePair> Cookie;
  std::map<std::string, std::string> Header;
  std::string Cy;
  std::string Ct;
};

// Validation request: method upper-cased (error for a method that is not a
// token), address parsed (error text of the parser), body = `param` unless
// the method is exactly "GET".
base::Result<net::OutgoingRequest> Request(std::string_view method, std::string_view url, std::string_view param);

// The template request of a load test (see the header comment). Console lines
// for files as BuildMultipart with report_copy_errors.
base::Result<net::OutgoingRequest> HandleRequest(const RequestParts& job, std::ostream& console);

// --- submission endpoint ---

struct SubmissionInput {
  std::string method;       // as posted (any case)
  std::string url;          // normalised address
  std::string parms;
  std::string cy;
  std::string ct;
  std::string header_text;
};

struct BuiltSubmission {
  // headers: the header text's fields (framing fields left out), then
  // Content-Type
  net::OutgoingRequest request;
};

// Builds the submission's request. Fails only for a method that is not a
// token. Open errors of file fields go to `console`.
base::Result<BuiltSubmission> BuildSubmission(const SubmissionInput& in, std::ostream& console);

// Parses an address the way the submission and the load tester do and
// returns the form to send: a relative reference ("host.example/x") parses;
// bytes that may not appear in a path, query or fragment but are harmless
// there (a blank, "|", "{", non-ASCII bytes) are percent-encoded; control
// characters, bad escapes and a bad host are errors:
// `parse "<url>": <why>`.
base::Result<std::string> NormalizeAddress(std::string_view url);
base::Status ParseAddress(std::string_view url);

}  // namespace wm::http
