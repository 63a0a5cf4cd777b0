#include "capture/local_ca.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <fstream>

#include "temp_dir.h"

namespace wm::capture {
namespace {

TEST(LocalCaTest, OnlyPlainNamesAndAddressesMayBeNamedInACertificate) {
  const struct {
    const char* host;
    bool ok;
  } cases[] = {{"example.com", true},     {"a-b_c.example", true}, {"127.0.0.1", true},  {"::1", true},
               {"[::1]", true},           {"", false},             {"a,IP:1.2.3.4", false}, {"a b", false},
               {"a/b", false},            {".lead", false},        {"a..b", false},     {"é.com", false},
               {"x\nDNS:y", false},       {"[bad", false},         {"[fe80::1%eth0]", false}};
  for (const auto& c : cases) EXPECT_EQ(LocalCa::UsableHost(c.host), c.ok) << c.host;
  EXPECT_FALSE(LocalCa::UsableHost(std::string(254, 'a')));
  EXPECT_FALSE(LocalCa::UsableHost(std::string("[3::\0x]", 7)));
}

TEST(LocalCaTest, MadeOnceKeptOwnerReadableAndLoadedAgain) {
  test_support::TempDir dir;
  const std::string folder = dir.Path("ca");
  LocalCa first(folder);
  ASSERT_TRUE(first.Ensure());
  struct stat st {};
  ASSERT_EQ(::stat((folder + "/" + LocalCa::kKeyFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string pem = first.CertificatePem();
  EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);

  LocalCa again(folder);
  ASSERT_TRUE(again.Ensure());
  EXPECT_EQ(again.CertificatePem(), pem);

  // A key without its certificate is not half an authority: a new pair.
  test_support::TempDir other;
  const std::string half = other.Path("ca");
  ASSERT_EQ(::mkdir(half.c_str(), 0700), 0);
  std::ofstream(half + "/" + LocalCa::kKeyFile) << "not a key";
  LocalCa fresh(half);
  ASSERT_TRUE(fresh.Ensure());
  EXPECT_NE(fresh.CertificatePem(), pem);
  LocalCa reloaded(half);
  ASSERT_TRUE(reloaded.Ensure());
  EXPECT_EQ(reloaded.CertificatePem(), fresh.CertificatePem());
}

TEST(LocalCaTest, LeavesAreSignedByTheAuthorityForTheirHostAndCached) {
  test_support::TempDir dir;
  LocalCa ca(dir.Path("ca"));
  EXPECT_FALSE(ca.LeafFor("example.test")) << "no leaf before the authority exists";
  ASSERT_TRUE(ca.Ensure());
  const std::string pem = ca.CertificatePem();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509Ptr root(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr), X509Free{});
  BIO_free(bio);
  ASSERT_TRUE(root);
  EVP_PKEY* root_key = X509_get0_pubkey(root.get());

  for (const char* host : {"example.test", "127.0.0.1", "[::1]"}) {
    auto leaf = ca.LeafFor(host);
    ASSERT_TRUE(leaf) << host;
    EXPECT_EQ(X509_verify(leaf->cert.get(), root_key), 1) << host;
    EXPECT_EQ(X509_check_private_key(leaf->cert.get(), leaf->key.get()), 1);
    std::string bare = host;
    if (bare.front() == '[') bare = bare.substr(1, bare.size() - 2);
    const bool named = X509_check_host(leaf->cert.get(), bare.c_str(), 0, 0, nullptr) == 1 ||
                       X509_check_ip_asc(leaf->cert.get(), bare.c_str(), 0) == 1;
    EXPECT_TRUE(named) << host;
    EXPECT_NE(X509_check_host(leaf->cert.get(), "other.test", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ca(leaf->cert.get()), 0) << "a leaf may not sign";
  }
  EXPECT_EQ(ca.LeafFor("example.test")->cert, ca.LeafFor("example.test")->cert);
  auto refused = ca.LeafFor("a.test,DNS:b.test");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().IsInvalidArgument());
}

}  // namespace
}  // namespace wm::capture
