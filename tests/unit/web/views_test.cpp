// Page rendering over the real view archive that the build embeds: layout
// values, escaping by context, and the version record's switch code.
#include <gtest/gtest.h>

#include "assets/embedded_archives.h"
#include "net/http_types.h"
#include "web/routes.h"
#include "web/statik_fs.h"
#include "web/version_record.h"
#include "web/views.h"

namespace wm::web {
namespace {

std::string bodyOf(const net::Response& res) {
  if (res.body.kind == net::ResponseBody::Kind::kShared) {
    return res.body.shared->substr(res.body.offset, res.body.length);
  }
  return res.text;
}

// The directory as the program's mounts fill it.
ToolDirectory programDirectory() {
  ToolDirectory dir;
  const std::pair<const char*, const char*> rows[] = {
      {"/tool/post", "本地post请求与接口压力测试"}, {"/tool/port", "端口扫描"},   {"/tool/hzp", "汉语转拼音"},
      {"/tool/fenci", "汉语分词"},                  {"/s", "静态文件服务"}, {"/tool/proxy", "http抓包工具"}};
  for (const auto& [rk, title] : rows) dir.Add(kLocalToolsGroup, RouteConfig{0, 0, rk, nullptr, title, ""});
  return dir;
}

class ViewsTest : public ::testing::Test {
 protected:
  ViewsTest() : version_(settings_.version) {
    auto archive = StatikFS::New(assets::ViewArchive());
    EXPECT_TRUE(archive.ok()) << archive.message();
    if (archive.ok()) views_ = std::make_unique<Views>(settings_, *archive, directory_, version_);
  }

  std::string render(const std::string& view, base::Json values) {
    net::Response res;
    views_->LoadView(res, view, std::move(values));
    EXPECT_EQ(res.status, 200u);
    return bodyOf(res);
  }

  Settings settings_;
  ToolDirectory directory_ = programDirectory();
  VersionRecord version_;
  std::unique_ptr<Views> views_;
};

TEST_F(ViewsTest, TitleAndValuesAreEscapedForTheirPlace) {
  const std::string page = render("tool/index", {{"title", "<b>abc</b>"}, {"keywords", "\"k\" & <i>"}});
  EXPECT_NE(page.find("<title>&lt;b&gt;abc&lt;/b&gt;在线工具-wickmere</title>"), std::string::npos);
  EXPECT_EQ(page.find("<b>abc</b>"), std::string::npos);
  EXPECT_NE(page.find("&quot;k&quot; &amp; &lt;i&gt;"), std::string::npos);
  // The site address goes into the footer script as a quoted string literal.
  EXPECT_NE(page.find("site = \"http://"), std::string::npos);
}

TEST_F(ViewsTest, HomePageListsTheDirectoryOnce) {
  const std::string page = render("tool/index", nullptr);
  for (const char* title : {"本地post请求与接口压力测试", "端口扫描", "汉语转拼音", "汉语分词", "静态文件服务",
                            "http抓包工具"}) {
    EXPECT_NE(page.find(title), std::string::npos) << title;
  }
  EXPECT_LT(page.find("端口扫描"), page.find("汉语转拼音"));
  EXPECT_EQ(page.find("有新版本"), std::string::npos);
}

TEST_F(ViewsTest, RightOnlyForTheIntegerOne) {
  const std::string with_sidebar = render("tool/index", {{"right", "1"}});
  const std::string without = render("tool/index", {{"right", 1}});
  EXPECT_NE(with_sidebar.find("sidebar-offcanvas"), std::string::npos);
  EXPECT_EQ(without.find("sidebar-offcanvas"), std::string::npos);
}

TEST_F(ViewsTest, VersionRecordDrivesLinkAndSwitch) {
  version_.Publish(SVersion{"2.1", "", "", true});
  EXPECT_NE(render("tool/index", nullptr).find("有新版本:2.1"), std::string::npos);
  version_.Publish(SVersion{"2.1", "1000", "closed", true});
  EXPECT_EQ(render("tool/index", nullptr), "closed");
  EXPECT_EQ(render("tool/nosuchview", nullptr), "closed");
}

TEST_F(ViewsTest, MissingTemplateAnswersItsPathAndError) {
  const std::string page = render("tool/nosuchview", nullptr);
  EXPECT_EQ(page.rfind("/tool/nosuchview.html", 0), 0u) << page.substr(0, 80);
}

}  // namespace
}  // namespace wm::web
