#include <curl/curl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

bool curlMapped() {
  std::ifstream maps("/proc/self/maps");
  const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  return text.find("libcurl") != std::string::npos;
}

// The lowest descriptor number not in use: a limit there leaves none free.
rlim_t lowestFree() {
  const int fd = ::dup(0);
  ::close(fd);
  return static_cast<rlim_t>(fd);
}

// In a fresh process: libcurl is not there until the first call; while it
// cannot be opened (no descriptor free) the calls fail as libcurl's own do
// on a missing handle and say why; once descriptors are back, the next call
// opens it.
void loadsOnFirstUseAndAgainAfterAFailure() {
  if (curlMapped()) _exit(10);
  rlimit old{};
  ::getrlimit(RLIMIT_NOFILE, &old);
  const rlimit none_free{lowestFree(), old.rlim_max};
  ::setrlimit(RLIMIT_NOFILE, &none_free);
  if (curl_easy_init() != nullptr) _exit(11);
  if (curl_easy_setopt(nullptr, CURLOPT_URL, "http://127.0.0.1/") != CURLE_FAILED_INIT) _exit(12);
  if (curl_url() != nullptr) _exit(13);
  ::setrlimit(RLIMIT_NOFILE, &old);
  CURL* h = curl_easy_init();
  if (h == nullptr) _exit(14);
  if (curl_easy_setopt(h, CURLOPT_URL, "http://127.0.0.1/") != CURLE_OK) _exit(15);
  curl_easy_cleanup(h);
  if (!curlMapped()) _exit(16);
  _exit(0);
}

TEST(CurlLibraryDeathTest, LoadsOnFirstUseAndAgainAfterAFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, libcurl not yet opened
  EXPECT_EXIT(loadsOnFirstUseAndAgainAfterAFailure(), ::testing::ExitedWithCode(0), "libcurl: ");
}

}  // namespace
