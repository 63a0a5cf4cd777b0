#include "net/redirect_rule.h"

#include <gtest/gtest.h>

namespace wm::net {
namespace {

TEST(RedirectRuleTest, CredentialsFollowOnlyToTheSameHostOrBelowIt) {
  const struct {
    const char* from;
    const char* to;
    bool follow;
  } cases[] = {
      {"example.com", "example.com", true},
      {"example.com", "api.example.com", true},
      {"example.com", "a.b.example.com", true},
      {"api.example.com", "example.com", false},
      {"example.com", "badexample.com", false},
      {"example.com", "example.com.evil.net", false},
      {"example.com", "other.org", false},
      {"", "example.com", false},
      {"", "", true},
      {"127.0.0.1", "127.0.0.1", true},
  };
  for (const auto& c : cases) EXPECT_EQ(CredentialsMayFollow(c.from, c.to), c.follow) << c.from << " -> " << c.to;
}

TEST(RedirectRuleTest, CredentialHeadersInAnyCase) {
  for (const char* name : {"Authorization", "authorization", "WWW-Authenticate", "Cookie", "COOKIE2"}) {
    EXPECT_TRUE(IsCredentialHeader(name)) << name;
  }
  for (const char* name : {"Cookies", "Set-Cookie", "Proxy-Authorization", "Content-Type", ""}) {
    EXPECT_FALSE(IsCredentialHeader(name)) << name;
  }
}

}  // namespace
}  // namespace wm::net
