#include "net/multipart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "net_test_util.h"

namespace wm::net {
namespace {

using testing::MakeRequest;
using testing::ReadFile;
using testing::TempDir;

constexpr char kBoundary[] = "XyZb0undary";

struct PartSpec {
  std::string name, filename, content_type, data;
  bool is_file = false;
};

std::string BuildBody(const std::vector<PartSpec>& parts, bool close = true) {
  std::string body = "preamble text\r\n";
  for (const auto& p : parts) {
    body += std::string("--") + kBoundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + p.name + "\"";
    if (p.is_file) body += "; filename=\"" + p.filename + "\"";
    body += "\r\n";
    if (!p.content_type.empty()) body += "Content-Type: " + p.content_type + "\r\n";
    body += "\r\n" + p.data + "\r\n";
  }
  if (close) body += std::string("--") + kBoundary + "--\r\n";
  return body;
}

Request MultipartRequest(std::string body, std::string content_type = std::string("multipart/form-data; boundary=") +
                                                                      kBoundary) {
  return MakeRequest("POST", "/tool/upload", {{"Content-Type", content_type}}, std::move(body));
}

// Every byte value, then sequences that resemble the boundary without being one.
std::string AwkwardBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  s += std::string("--") + kBoundary + "--";      // no line break before it
  s += "\r\n--XyZb0und";                           // cut short
  s += "\r\n-\r\n\r\n--\r\n";
  s += std::string(1, '\0') + "\r\n";
  return s;
}

TEST(MultipartTest, ReadsTextFieldsAndStreamsFilesToDisk) {
  const std::string file_data = AwkwardBytes();
  const std::vector<PartSpec> specs = {
      {"title", "", "", "hello world"},
      {"empty", "", "", ""},
      {"file", "dir/a.bin", "application/octet-stream", file_data, true},
      {"multi", "", "", "line1\r\nline2"},
      {"nothing", "", "", "", true},
  };
  const Request req = MultipartRequest(BuildBody(specs));
  auto form = ParseMultipart(req);
  ASSERT_TRUE(form.ok()) << form.message();
  ASSERT_EQ(form->parts.size(), specs.size());
  for (size_t i = 0; i < specs.size(); ++i) {
    const MultipartPart& p = form->parts[i];
    EXPECT_EQ(p.name, specs[i].name);
    EXPECT_EQ(p.is_file, specs[i].is_file);
    EXPECT_EQ(p.filename, specs[i].filename);
    EXPECT_EQ(p.content_type, specs[i].content_type);
    EXPECT_EQ(p.size, specs[i].data.size()) << p.name;
    if (p.is_file) {
      ASSERT_TRUE(p.file_path);
      EXPECT_EQ(ReadFile(*p.file_path), specs[i].data) << p.name;
      EXPECT_EQ(p.value, "");
    } else {
      EXPECT_EQ(p.value, specs[i].data);
      EXPECT_FALSE(p.file_path);
    }
  }
  EXPECT_EQ(form->Value("title"), "hello world");
  EXPECT_EQ(form->Value("file"), "");  // a file part is no text value
  ASSERT_NE(form->File("file"), nullptr);
  EXPECT_EQ(form->File("file")->filename, "dir/a.bin");
  EXPECT_EQ(form->File("title"), nullptr);
}

TEST(MultipartTest, TemporaryFilesLiveAsLongAsTheForm) {
  std::string path;
  {
    auto form = ParseMultipart(MultipartRequest(BuildBody({{"file", "a.txt", "text/plain", "abc", true}})));
    ASSERT_TRUE(form.ok()) << form.message();
    ASSERT_NE(form->File("file"), nullptr);
    path = *form->File("file")->file_path;
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(MultipartTest, LargeFileIsExactAcrossReadBoundaries) {
  // Sizes around common buffer sizes put the closing delimiter across a chunk edge.
  std::string big;
  uint32_t x = 12345;
  for (size_t i = 0; i < (1u << 20) + 64; ++i) {
    x = x * 1103515245u + 12345u;
    big += static_cast<char>(x >> 24);
  }
  TempDir dir;
  for (size_t edge : {size_t(64) << 10, size_t(256) << 10, size_t(1) << 20}) {
    for (size_t back = 0; back <= 20; back += 4) {
      const std::string data = big.substr(0, edge - 100 - back);
      const std::string body = BuildBody({{"note", "", "", "n"}, {"file", "big.bin", "", data, true}});
      for (bool spooled : {false, true}) {
        Request req = MultipartRequest(spooled ? "" : body);
        if (spooled) req.body_file = std::make_shared<const std::string>(dir.Write("body", body));
        auto form = ParseMultipart(req);
        ASSERT_TRUE(form.ok()) << form.message();
        const MultipartPart* f = form->File("file");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->size, data.size());
        EXPECT_TRUE(ReadFile(*f->file_path) == data) << "size " << data.size() << " spooled " << spooled;
        EXPECT_EQ(form->Value("note"), "n");
      }
    }
  }
}

TEST(MultipartTest, RejectsBadRequests) {
  const std::string good = BuildBody({{"a", "", "", "1"}, {"file", "f.txt", "", "data", true}});
  struct Case {
    std::string label, content_type, body, error;  // error "" when any error text will do
  };
  const std::string ct = std::string("multipart/form-data; boundary=") + kBoundary;
  const std::vector<Case> cases = {
      {"form-encoded", "application/x-www-form-urlencoded", "a=1", "request Content-Type isn't multipart/form-data"},
      {"no content type", "", good, "request Content-Type isn't multipart/form-data"},
      {"no boundary", "multipart/form-data", good, "no multipart boundary param in Content-Type"},
      {"empty boundary", "multipart/form-data; boundary=", good, "no multipart boundary param in Content-Type"},
      {"no closing boundary", ct, good.substr(0, good.rfind("--" + std::string(kBoundary) + "--")), ""},
      {"cut inside data", ct, good.substr(0, good.find("data") + 2), ""},
      {"cut inside headers", ct, good.substr(0, good.find("Content-Disposition") + 10), ""},
      {"no boundary at all", ct, "just some text\r\n", ""},
      {"empty body", ct, "", ""},
      {"other boundary", "multipart/form-data; boundary=Other", good, ""},
  };
  for (const auto& c : cases) {
    auto form = ParseMultipart(MultipartRequest(c.body, c.content_type));
    ASSERT_FALSE(form.ok()) << c.label;
    if (!c.error.empty()) {
      EXPECT_EQ(form.message(), c.error) << c.label;
    }
  }
}

// Input that must come back as an error (never an exception) with memory
// bounded: the body is streamed from a spooled file, so only the parser's
// own buffering could grow with it.
TEST(MultipartTest, HostileShapesFailCleanly) {
  const std::string dash = std::string("--") + kBoundary;
  const std::string part = "Content-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n";
  std::string many_parts;
  for (int i = 0; i < 10001; ++i) many_parts += dash + "\r\n" + part;
  many_parts += dash + "--\r\n";
  struct Case {
    std::string label, body, error;
  };
  const std::vector<Case> cases = {
      {"preamble without boundary", std::string(3 << 20, 'p'), "multipart: preamble too large"},
      {"boundary line without end", dash + std::string(1 << 20, ' '), "multipart: boundary line too long"},
      {"endless part header", dash + "\r\nX-A: " + std::string(1 << 20, 'h'), "multipart: header too large"},
      {"too many parts", many_parts, "multipart: too many parts"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    Request req = MultipartRequest("");
    req.body_file = std::make_shared<const std::string>(dir.Write("body", c.body));
    auto form = ParseMultipart(req);
    ASSERT_FALSE(form.ok()) << c.label;
    EXPECT_EQ(form.message(), c.error) << c.label;
  }
}

// The first boundary may follow a preamble line (any line end), and a
// boundary-like text inside the preamble does not end it.
TEST(MultipartTest, PreambleLinesBeforeTheFirstBoundary) {
  const std::string dash = std::string("--") + kBoundary;
  const std::string rest = "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n" + dash + "--\r\n";
  for (const std::string& preamble : {std::string("\n"), std::string("x\r\n"), "x" + dash + "\r\n",
                                      std::string(700000, 'p') + "\r\n"}) {
    auto form = ParseMultipart(MultipartRequest(preamble + dash + rest));
    ASSERT_TRUE(form.ok()) << preamble.size() << ": " << form.message();
    EXPECT_EQ(form->Value("a"), "v");
  }
  // A boundary after other bytes on its line is preamble too; here the first
  // boundary line is the closing one, so the form has no parts.
  for (const std::string& preamble : {std::string("x"), std::string("ab\r")}) {
    auto form = ParseMultipart(MultipartRequest(preamble + dash + rest));
    ASSERT_TRUE(form.ok()) << preamble << ": " << form.message();
    EXPECT_TRUE(form->parts.empty()) << preamble;
  }
}

TEST(MultipartTest, BoundaryParameterForms) {
  const std::string body = BuildBody({{"a", "", "", "1"}});
  for (const std::string& ct : {std::string("multipart/form-data; boundary=") + kBoundary,
                               std::string("Multipart/Form-Data;boundary=\"") + kBoundary + "\"",
                               std::string("multipart/form-data; charset=utf-8; BOUNDARY=") + kBoundary}) {
    auto form = ParseMultipart(MultipartRequest(body, ct));
    ASSERT_TRUE(form.ok()) << ct << ": " << form.message();
    EXPECT_EQ(form->Value("a"), "1") << ct;
  }
}

TEST(MultipartTest, TextFieldsBeyondAllowanceFail) {
  const std::string body = BuildBody({{"a", "", "", std::string(600, 'x')}, {"b", "", "", std::string(600, 'y')}});
  EXPECT_TRUE(ParseMultipart(MultipartRequest(body), 2000).ok());
  auto form = ParseMultipart(MultipartRequest(body), 1000);
  ASSERT_FALSE(form.ok());
  EXPECT_EQ(form.message(), "multipart: message too large");
  // File parts do not count against the allowance.
  const std::string files = BuildBody({{"f", "f.bin", "", std::string(5000, 'z'), true}});
  EXPECT_TRUE(ParseMultipart(MultipartRequest(files), 1000).ok());
}

}  // namespace
}  // namespace wm::net

namespace wm::net {
namespace {

// The boundary text inside data ends a part only when "--", a line break or
// padding follows it.
TEST(MultipartDelimiterTest, BoundaryTextFollowedByOtherBytesIsData) {
  Request req;
  req.method = "POST";
  req.headers.set("Content-Type", "multipart/form-data; boundary=XyZ");
  const std::string data = "a\r\n--XyZabc\r\n--XyZ-b";
  req.body = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"f.bin\"\r\n\r\n" + data +
             "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\nv\r\n--XyZ--\r\n";
  auto form = ParseMultipart(req);
  ASSERT_TRUE(form.ok()) << form.message();
  const MultipartPart* part = form->File("f");
  ASSERT_NE(part, nullptr);
  std::string stored;
  {
    FILE* f = std::fopen(part->file_path->c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[256];
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    stored.assign(buf, n);
  }
  EXPECT_EQ(stored, data);
  EXPECT_EQ(form->Value("t"), "v");
}

}  // namespace
}  // namespace wm::net
