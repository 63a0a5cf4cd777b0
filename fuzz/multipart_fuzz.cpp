// Multipart bodies. Two properties:
//  - any body parses or fails with an error, without a fault; a body that
//    parses, written out again under a fresh boundary, parses to the same parts;
//  - parts built from the input (names, file names, types and data of any
//    bytes) and joined under a boundary that none of them contains come back
//    exactly, file data included.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "net/multipart.h"

namespace {

using wm::net::MultipartForm;
using wm::net::MultipartPart;
using wm::net::Request;

struct Part {
  std::string name, filename, content_type, data;
  bool is_file = false;
};

Request requestFor(const std::string& boundary, std::string body) {
  Request req;
  req.method = "POST";
  req.headers.set("Content-Type", "multipart/form-data; boundary=\"" + boundary + "\"");
  req.body = std::move(body);
  return req;
}

// A parameter value as a quoted string: the two characters that need it escaped.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string build(const std::vector<Part>& parts, const std::string& boundary, const std::string& preamble) {
  std::string body = preamble;
  for (const Part& p : parts) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=" + quoted(p.name);
    if (p.is_file) body += "; filename=" + quoted(p.filename);
    body += "\r\n";
    if (!p.content_type.empty()) body += "Content-Type: " + p.content_type + "\r\n";
    body += "\r\n" + p.data + "\r\n";
  }
  return body + "--" + boundary + "--\r\n";
}

std::string contents(const MultipartPart& p) {
  if (!p.is_file) return p.value;
  std::ifstream in(*p.file_path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<Part> partsOf(const MultipartForm& form) {
  std::vector<Part> out;
  for (const MultipartPart& p : form.parts) {
    if (p.size != contents(p).size()) std::abort();
    out.push_back({p.name, p.filename, p.content_type, contents(p), p.is_file});
  }
  return out;
}

bool same(const std::vector<Part>& a, const std::vector<Part>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].filename != b[i].filename || a[i].content_type != b[i].content_type ||
        a[i].data != b[i].data || a[i].is_file != b[i].is_file) {
      return false;
    }
  }
  return true;
}

// "b0", "b1", ...: the first that no text of `parts` (nor `extra`) contains.
std::string freshBoundary(const std::vector<Part>& parts, const std::string& extra) {
  for (unsigned n = 0;; ++n) {
    const std::string b = "wmB" + std::to_string(n);
    bool used = extra.find(b) != std::string::npos;
    for (const Part& p : parts) {
      used = used || p.name.find(b) != std::string::npos || p.filename.find(b) != std::string::npos ||
             p.content_type.find(b) != std::string::npos || p.data.find(b) != std::string::npos;
    }
    if (!used) return b;
  }
}

// Header texts cannot hold a line break; content types lose outer blanks.
std::string headerText(std::string s) {
  std::string out;
  for (char c : s) out += (c == '\r' || c == '\n') ? '_' : c;
  const auto b = out.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return out.substr(b, out.find_last_not_of(" \t") - b + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the property; the rest is the body or the parts.
  FuzzedDataProvider in(data + 1, size - 1);
  if (data[0] & 1) {
    // Raw body under the boundary "fz".
    const std::string body = in.ConsumeRemainingBytesAsString();
    auto form = wm::net::ParseMultipart(requestFor("fz", body), 1 << 16);
    if (!form.ok()) return 0;
    const std::vector<Part> parts = partsOf(*form);
    const std::string b = freshBoundary(parts, "");
    auto again = wm::net::ParseMultipart(requestFor(b, build(parts, b, "")), 1 << 20);
    if (!again.ok() || !same(parts, partsOf(*again))) std::abort();
    return 0;
  }
  // Parts from the input.
  std::vector<Part> parts;
  const size_t count = in.ConsumeIntegralInRange<size_t>(0, 6);
  for (size_t i = 0; i < count; ++i) {
    Part p;
    p.name = headerText(in.ConsumeRandomLengthString(32));
    p.is_file = in.ConsumeBool();
    if (p.is_file) p.filename = headerText(in.ConsumeRandomLengthString(32));
    p.content_type = headerText(in.ConsumeRandomLengthString(16));
    p.data = in.ConsumeRandomLengthString(4096);
    parts.push_back(std::move(p));
  }
  std::string preamble = in.ConsumeRandomLengthString(64);
  preamble = preamble.empty() ? "" : preamble + "\r\n";
  const std::string b = freshBoundary(parts, preamble);
  auto form = wm::net::ParseMultipart(requestFor(b, build(parts, b, preamble)), 1 << 20);
  if (!form.ok() || !same(parts, partsOf(*form))) std::abort();
  return 0;
}
