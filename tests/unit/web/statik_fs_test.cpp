#include "web/statik_fs.h"

#include <zip.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net_test_util.h"

namespace wm::web {
namespace {

using net::testing::BodyBytes;
using net::testing::HeaderOf;
using net::testing::MakeRequest;
using net::testing::ReadFile;
using net::testing::TempDir;

struct ZipEntry {
  std::string name, contents;  // a name ending in "/" is a directory entry
};

// Writes a deflate-compressed archive with libzip and returns its bytes.
std::string BuildZip(const std::vector<ZipEntry>& entries) {
  TempDir dir;
  const std::string path = dir.Path("test.zip");
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr) << "zip_open error " << err;
  if (!z) return {};
  for (const auto& e : entries) {
    if (!e.name.empty() && e.name.back() == '/') {
      EXPECT_GE(zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8), 0);
      continue;
    }
    zip_source_t* src = zip_source_buffer(z, e.contents.data(), e.contents.size(), 0);
    const zip_int64_t idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(idx, 0) << e.name;
    EXPECT_EQ(zip_set_file_compression(z, zip_uint64_t(idx), ZIP_CM_DEFLATE, 9), 0);
  }
  EXPECT_EQ(zip_close(z), 0) << zip_strerror(z);
  return ReadFile(path);
}

const std::string kPostJs = "function post() { return 1; }\n";
const std::string kMkdIndex = "<html>markdown editor</html>";

class StatikFSTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto fs = StatikFS::New(BuildZip({
        {"js/post.js", kPostJs},
        {"mkd/index.html", kMkdIndex},
        {"mkd/js/editor.js", "editor"},
        {"layout/header.html", "{{define \"header\"}}"},
        {"a.txt", "abc"},
        {"img/", ""},
        {"img/a.png", std::string("\x89PNG\r\n\x1a\n\0", 9)},
        {"tool/post - 副本.html", "copy"},
    }));
    ASSERT_TRUE(fs.ok()) << fs.message();
    fs_ = new std::shared_ptr<const StatikFS>(*fs);
  }
  static void TearDownTestSuite() {
    delete fs_;
    fs_ = nullptr;
  }
  const StatikFS& fs() const { return **fs_; }
  net::Response serve(const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {}) {
    net::Response res;
    net::FileServer(*fs_)(MakeRequest("GET", target, std::move(headers)), res);
    return res;
  }

  static std::shared_ptr<const StatikFS>* fs_;
};
std::shared_ptr<const StatikFS>* StatikFSTest::fs_ = nullptr;

TEST_F(StatikFSTest, LooksUpFilesAndDirectoryIndexes) {
  struct Case {
    std::string path;
    const char* contents;  // null: not found
    bool is_dir;
  };
  const std::vector<Case> cases = {
      {"/js/post.js", kPostJs.c_str(), false},
      {"/js//post.js", kPostJs.c_str(), false},
      {"//js///post.js", kPostJs.c_str(), false},
      {"/mkd", kMkdIndex.c_str(), true},
      {"/mkd/", kMkdIndex.c_str(), true},
      {"/mkd/index.html", kMkdIndex.c_str(), false},
      {"/tool/post - 副本.html", "copy", false},
      {"/js", nullptr, false},
      {"/js/", nullptr, false},
      {"/img", nullptr, false},  // directory entries are not files
      {"/", nullptr, false},
      {"/missing.txt", nullptr, false},
      {"js/post.js", nullptr, false},  // names are rooted
  };
  for (const auto& c : cases) {
    bool is_dir = !c.is_dir;
    const StatikFS::File* f = fs().Lookup(c.path, &is_dir);
    auto data = fs().GetData(c.path);
    if (!c.contents) {
      EXPECT_EQ(f, nullptr) << c.path;
      EXPECT_FALSE(data.ok()) << c.path;
      EXPECT_EQ(fs().Stat(c.path).status, net::FileNode::Status::kNotFound) << c.path;
      continue;
    }
    ASSERT_NE(f, nullptr) << c.path;
    EXPECT_EQ(is_dir, c.is_dir) << c.path;
    EXPECT_EQ(*f->contents, c.contents) << c.path;
    EXPECT_EQ(f->size, f->contents->size()) << c.path;
    ASSERT_TRUE(data.ok()) << c.path << ": " << data.message();
    EXPECT_EQ(**data, c.contents) << c.path;
    const net::FileNode node = fs().Stat(c.path);
    EXPECT_EQ(node.status, net::FileNode::Status::kOk) << c.path;
    EXPECT_EQ(node.is_dir, c.is_dir) << c.path;
  }
  EXPECT_EQ(fs().size(), 7u);
  EXPECT_EQ(fs().Lookup("/js/post.js")->name, "post.js");
  EXPECT_GT(fs().Lookup("/a.txt")->mtime, 0);
}

TEST_F(StatikFSTest, ServesThroughFileServerWithoutListings) {
  struct Case {
    std::string target;
    unsigned status;
    std::string type_or_location, body;
  };
  const std::vector<Case> cases = {
      {"/js/post.js", 200, "text/javascript; charset=utf-8", kPostJs},
      {"/img/a.png", 200, "image/png", std::string("\x89PNG\r\n\x1a\n\0", 9)},
      {"/mkd/", 200, "text/html; charset=utf-8", kMkdIndex},
      {"/mkd", 301, "mkd/", ""},
      {"/mkd/index.html", 301, "./", ""},
      {"/js/", 404, "", "404 page not found\n"},
      {"/js", 404, "", "404 page not found\n"},
      {"/", 404, "", "404 page not found\n"},
      {"/../a.txt", 200, "text/plain; charset=utf-8", "abc"},
  };
  for (const auto& c : cases) {
    const net::Response res = serve(c.target);
    EXPECT_EQ(res.status, c.status) << c.target;
    if (c.status == 200) {
      EXPECT_EQ(HeaderOf(res, "Content-Type"), c.type_or_location) << c.target;
      EXPECT_FALSE(HeaderOf(res, "Last-Modified").empty()) << c.target;
    }
    if (c.status == 301) {
      EXPECT_EQ(HeaderOf(res, "Location"), c.type_or_location) << c.target;
    }
    if (!c.body.empty()) {
      EXPECT_EQ(BodyBytes(res), c.body) << c.target;
    }
  }
  const net::Response range = serve("/a.txt", {{"Range", "bytes=1-"}});
  EXPECT_EQ(range.status, 206u);
  EXPECT_EQ(BodyBytes(range), "bc");
  EXPECT_EQ(HeaderOf(range, "Content-Range"), "bytes 1-2/3");
  EXPECT_EQ(serve("/a.txt", {{"Range", "bytes=5-"}}).status, 416u);
}

TEST(StatikFSLazyTest, UnpacksOnFirstUseAndServesWhatTheEagerTreeServes) {
  const std::string zip = BuildZip({{"js/post.js", kPostJs},
                                    {"mkd/index.html", kMkdIndex},
                                    {"big.css", std::string(200000, 'c') + "end"},
                                    {"img/a.png", std::string("\x89PNG\r\n\x1a\n\0", 9)}});
  auto eager = StatikFS::New(zip);
  auto lazy = StatikFS::NewLazy(zip);
  ASSERT_TRUE(eager.ok() && lazy.ok());
  EXPECT_EQ((*lazy)->size(), 4u);
  EXPECT_EQ((*lazy)->Lookup("/js/post.js")->contents, nullptr) << "nothing is unpacked when opening";
  const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> requests = {
      {"/js/post.js", {}}, {"/mkd/", {}}, {"/big.css", {}}, {"/big.css", {{"Range", "bytes=199999-"}}},
      {"/img/a.png", {}},  {"/mkd", {}},  {"/missing", {}}, {"/js/post.js", {}},
  };
  for (const auto& [target, headers] : requests) {
    SCOPED_TRACE(target);
    net::Response want, got;
    net::FileServer(*eager)(MakeRequest("GET", target, headers), want);
    net::FileServer(*lazy)(MakeRequest("GET", target, headers), got);
    EXPECT_EQ(got.status, want.status);
    for (const char* field : {"Content-Type", "Last-Modified", "Content-Range", "Location"}) {
      EXPECT_EQ(HeaderOf(got, field), HeaderOf(want, field)) << field;
    }
    EXPECT_EQ(got.BodyLength(), want.BodyLength());
    EXPECT_TRUE(BodyBytes(got) == BodyBytes(want));
  }
  auto data = (*lazy)->GetData("/big.css");
  ASSERT_TRUE(data.ok()) << data.message();
  EXPECT_EQ((*data)->size(), 200003u);
  EXPECT_EQ((*data)->substr(199999), "cend");
}

// The plain bytes of a gzip stream, or "(not gzip)".
std::string gunzip(const std::string& gz) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + 15) != Z_OK) return "(not gzip)";
  std::string out(1 << 20, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return rc == Z_STREAM_END && zs.avail_in == 0 ? out : "(not gzip)";
}

TEST(StatikFSLazyTest, SendsTheGzipFormToClientsThatTakeIt) {
  const std::string css = std::string(50000, 'c') + "end";
  const std::string png("\x89PNG\r\n\x1a\n\0", 9);
  auto fs = StatikFS::NewLazy(BuildZip({{"big.css", css}, {"img/a.png", png}}));
  ASSERT_TRUE(fs.ok()) << fs.message();
  const struct {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    unsigned status;
    bool gzipped;
    std::string plain;
    bool varies;
  } cases[] = {
      {"/big.css", {{"Accept-Encoding", "gzip, deflate"}}, 200, true, css, true},
      {"/big.css", {}, 200, false, css, true},
      {"/big.css", {{"Accept-Encoding", "gzip;q=0"}}, 200, false, css, true},
      {"/big.css", {{"Accept-Encoding", "gzip"}, {"Range", "bytes=49999-"}}, 206, false, "cend", true},
      {"/img/a.png", {{"Accept-Encoding", "gzip"}}, 200, false, png, false},  // deflate saves nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + (c.headers.empty() ? "" : c.headers[0].second));
    net::Response res;
    net::FileServer(*fs)(MakeRequest("GET", c.target, c.headers), res);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(HeaderOf(res, "Content-Encoding"), c.gzipped ? "gzip" : "");
    EXPECT_EQ(HeaderOf(res, "Vary"), c.varies ? "Accept-Encoding" : "");
    EXPECT_EQ(HeaderOf(res, "Content-Type"), c.target == "/big.css" ? "text/css; charset=utf-8" : "image/png");
    const std::string body = BodyBytes(res);
    if (c.gzipped) {
      EXPECT_LT(body.size(), c.plain.size() / 10);
      EXPECT_TRUE(gunzip(body) == c.plain);
    } else {
      EXPECT_TRUE(body == c.plain);
    }
  }
}

TEST(StatikFSLazyTest, DamagedEntryAnswers500AndTheOthersStillServe) {
  std::string bytes = BuildZip({{"big.txt", std::string(4000, 'q') + "tail"}, {"ok.txt", "fine"}});
  for (size_t i = 40; i < 50; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
  auto fs = StatikFS::NewLazy(bytes);
  ASSERT_TRUE(fs.ok()) << fs.message();
  EXPECT_EQ((*fs)->Stat("/big.txt").status, net::FileNode::Status::kError);
  net::Response res;
  net::FileServer(*fs)(MakeRequest("GET", "/big.txt"), res);
  EXPECT_EQ(res.status, 500u);
  EXPECT_FALSE((*fs)->GetData("/big.txt").ok());
  auto ok = (*fs)->GetData("/ok.txt");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(**ok, "fine");
}

TEST(StatikFSNewTest, RejectsMissingOrMalformedArchives) {
  auto empty = StatikFS::New("");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.message(), "statik/fs: no zip data registered");

  EXPECT_FALSE(StatikFS::New("this is not a zip archive").ok());

  // A damaged entry: flip bytes inside the compressed data of the only file.
  std::string bytes = BuildZip({{"big.txt", std::string(4000, 'q') + "tail"}});
  ASSERT_GT(bytes.size(), 60u);
  for (size_t i = 40; i < 50; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
  auto damaged = StatikFS::New(bytes);
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.message().rfind("statik/fs: error unzipping file \"big.txt\": ", 0), 0u) << damaged.message();
}

TEST(StatikFSNewTest, DirectoryEntriesAreNotFiles) {
  // An archive with one directory entry only.
  auto fs = StatikFS::New(BuildZip({{"d/", ""}}));
  ASSERT_TRUE(fs.ok()) << fs.message();
  EXPECT_EQ((*fs)->size(), 0u);
}

}  // namespace
}  // namespace wm::web
