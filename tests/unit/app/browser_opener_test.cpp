// The browser opener's command lines per operating system.
#include <gtest/gtest.h>

#include "app/browser_opener.h"

namespace wm::app {
namespace {

TEST(BrowserOpenerTest, CommandLinePerSystem) {
  const std::string address = "http://localhost:9090";
  const struct {
    const char* os;
    std::vector<std::string> argv;
  } cases[] = {
      {"linux", {"xdg-open", address}},
      {"darwin", {"open", address}},
      {"windows", {"rundll32", "url.dll,FileProtocolHandler", address}},
  };
  for (const auto& c : cases) {
    auto argv = OpenerArgv(c.os, address);
    ASSERT_TRUE(argv.ok()) << c.os;
    EXPECT_EQ(*argv, c.argv) << c.os;
  }
}

TEST(BrowserOpenerTest, UnknownSystemIsAnError) {
  auto argv = OpenerArgv("plan9", "http://localhost:9090");
  ASSERT_FALSE(argv.ok());
  EXPECT_EQ(argv.message(), "don't know how to open things on plan9 platform");
}

}  // namespace
}  // namespace wm::app
