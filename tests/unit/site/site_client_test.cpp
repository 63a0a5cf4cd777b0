#include "site/site_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wm::site {
namespace {

TEST(JsonTextTest, ReadsDottedMembersAsText) {
  const base::Json root = base::Json::parse(
      R"({"code":1,"data":{"V":"2.1","N":2.1,"I":3,"Neg":-7,"O":{"b":1,"a":[1,2]},"A":["x",null],)"
      R"("T":true,"F":false,"Z":null,"E":"","H":"<b>读我</b>"}})");
  struct Case {
    std::string path, text;
  };
  const std::vector<Case> cases = {
      {"data.V", "2.1"},
      {"data.N", "2.1"},
      {"data.I", "3"},
      {"data.Neg", "-7"},
      {"data.O", R"({"b":1,"a":[1,2]})"},
      {"data.A", R"(["x",null])"},
      {"data.O.b", "1"},
      {"data.T", "true"},
      {"data.F", "false"},
      {"data.Z", ""},
      {"data.E", ""},
      {"data.H", "<b>读我</b>"},
      {"data.missing", ""},
      {"data.V.x", ""},
      {"data.A.0", ""},
      {"nope.V", ""},
      {"code", "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonText(root, c.path), c.text) << c.path;
  EXPECT_EQ(JsonText(base::Json::array({1}), "data.V"), "");
  EXPECT_EQ(JsonText(base::Json(), "data.V"), "");
}

}  // namespace
}  // namespace wm::site
