#include "net/http_types.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace wm::net {

std::string Request::Header(std::string_view name) const {
  auto it = headers.find(boost::beast::string_view(name.data(), name.size()));
  if (it == headers.end()) return {};
  return std::string(it->value());
}

bool Request::ReadBody(std::string& out) const {
  if (!body_file) {
    out = body;
    return true;
  }
  std::ifstream in(*body_file, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

uint64_t Request::BodySize() const {
  if (!body_file) return body.size();
  struct stat st;
  if (::stat(body_file->c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

void Response::SetHeader(std::string_view name, std::string_view value) {
  std::string safe(value);
  for (char& c : safe) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  headers.set(boost::beast::string_view(name.data(), name.size()), safe);
}

void Response::SetShared(std::shared_ptr<const std::string> bytes, uint64_t offset,
                         uint64_t length) {
  body = ResponseBody{ResponseBody::Kind::kShared, std::move(bytes), {}, offset, length};
  text.clear();
}

void Response::SetFile(std::shared_ptr<const OpenFile> file, uint64_t offset, uint64_t length) {
  body = ResponseBody{ResponseBody::Kind::kFile, nullptr, std::move(file), offset, length};
  text.clear();
}

uint64_t Response::BodyLength() const {
  return body.kind == ResponseBody::Kind::kText ? text.size() : body.length;
}

void PlainError(Response& res, unsigned status, std::string_view text) {
  res.status = status;
  res.body = {};
  res.SetHeader("Content-Type", "text/plain; charset=utf-8");
  res.SetHeader("X-Content-Type-Options", "nosniff");
  res.text = std::string(text) + "\n";
}

}  // namespace wm::net
