#include "net/content_type.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wm::net {
namespace {

TEST(ContentTypeTest, ByExtension) {
  struct Case {
    std::string name, type;
  };
  const std::vector<Case> cases = {
      {"index.html", "text/html; charset=utf-8"},
      {"/js/post.js", "text/javascript; charset=utf-8"},
      {"/css/post.css", "text/css; charset=utf-8"},
      {"IMG/A.PNG", "image/png"},
      {"photo.jpeg", "image/jpeg"},
      {"data.json", "application/json"},
      {"doc.pdf", "application/pdf"},
      {"icon.svg", "image/svg+xml"},
      {"archive.tar.gz", "application/gzip"},
      {"noext", ""},
      {"folder.d/noext", ""},
      {"name.unknownext", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TypeByExtension(c.name), c.type) << c.name;
}

TEST(ContentTypeTest, SniffsCommonStarts) {
  struct Case {
    std::string body, type;
  };
  const std::vector<Case> cases = {
      {"<!DOCTYPE html><html></html>", "text/html; charset=utf-8"},
      {" \r\n\t<HTML>", "text/html; charset=utf-8"},
      {"<p>para</p>", "text/html; charset=utf-8"},
      {"<!-- note -->", "text/html; charset=utf-8"},
      {"<pre>", "text/plain; charset=utf-8"},  // not a tag that marks HTML
      {"<?xml version=\"1.0\"?><a/>", "text/xml; charset=utf-8"},
      {"%PDF-1.4 ...", "application/pdf"},
      {std::string("\x89PNG\r\n\x1a\n\0\0", 10), "image/png"},
      {"GIF89a....", "image/gif"},
      {"\xff\xd8\xff\xe0", "image/jpeg"},
      {"{\"a\":1}", "text/plain; charset=utf-8"},
      {"plain text 中文", "text/plain; charset=utf-8"},
      {"", "text/plain; charset=utf-8"},
      {std::string("ab\0cd", 5), "application/octet-stream"},
      {std::string(600, 'a') + std::string(1, '\0'), "text/plain; charset=utf-8"},  // only the first 512 bytes count
  };
  for (const auto& c : cases) EXPECT_EQ(SniffContentType(c.body), c.type) << c.body.substr(0, 20);
}

}  // namespace
}  // namespace wm::net
