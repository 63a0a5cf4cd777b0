#include "text/fenci_service.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "text_test_util.h"

namespace wm::text {
namespace {

using testing::TempDir;

void ExpectReply(const TextReply& r, int code, const std::string& msg,
                 const std::optional<std::string>& data) {
  EXPECT_EQ(r.code, code);
  EXPECT_EQ(r.msg, msg);
  EXPECT_EQ(r.data, data);
}

TEST(FenciServiceTest, LoadsLazilyOnceTheFileAppears) {
  TempDir dir;
  FenciService svc(dir.Path("dictionary"));
  EXPECT_TRUE(svc.loadCiKu().ok()) << "a missing file is not an error";
  EXPECT_FALSE(svc.isSeg());
  ExpectReply(svc.AjaxFenci("中华人民共和国"), -5, kNoDictionaryMsg, std::nullopt);
  // -5 comes before the empty-article check.
  ExpectReply(svc.AjaxFenci(""), -5, kNoDictionaryMsg, std::nullopt);

  dir.Write("dictionary", "中华 10\n人民 10\n共和 10\n共和国 10\n中华人民共和国 10\n");
  ExpectReply(svc.AjaxFenci("中华人民共和国"), 1, "OK",
              "中华\t人民\t共和\t共和国\t中华人民共和国");
  EXPECT_TRUE(svc.isSeg());
  ExpectReply(svc.AjaxFenci(""), -1, "参数不能为空", std::nullopt);

  // Once loaded, the file is never read again, even when it goes away.
  std::filesystem::remove(dir.Path("dictionary"));
  EXPECT_TRUE(svc.loadCiKu().ok());
  ExpectReply(svc.AjaxFenci("人民ABC"), 1, "OK", "人民\tabc");
}

TEST(FenciServiceTest, SecondLineEmptyStillLoadsTheRest) {
  TempDir dir;
  FenciService svc(dir.Write("dictionary", "中华 10\n\n人民 10\n"));
  ASSERT_TRUE(svc.loadCiKu().ok());
  EXPECT_EQ(svc.segmenter()->dictionary().size(), 2u);
  ExpectReply(svc.AjaxFenci("中华人民"), 1, "OK", "中华\t人民");
}

TEST(FenciServiceTest, DirectoryGivesEmptyDictionary) {
  TempDir dir;
  std::filesystem::create_directory(dir.Path("dictionary"));
  FenciService svc(dir.Path("dictionary"));
  ExpectReply(svc.AjaxFenci("中华 AB!"), 1, "OK", "中\t华\t \tab\t!");
  EXPECT_TRUE(svc.isSeg());
}

TEST(FenciServiceTest, UnopenablePathIsAnErrorNotAnExit) {
  // A socket file exists for stat but cannot be opened, even by root.
  TempDir dir;
  const std::string path = dir.Path("dictionary");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  path.copy(addr.sun_path, path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  FenciService svc(path);
  const base::Status st = svc.loadCiKu();
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(st.message(), "无法载入字典文件 \"" + path + "\" \n");
  EXPECT_FALSE(svc.isSeg());
  ExpectReply(svc.AjaxFenci("中华"), -5, kNoDictionaryMsg, std::nullopt);

  // Replaced by a readable file, the next request loads it.
  ::close(fd);
  std::filesystem::remove(path);
  dir.Write("dictionary", "中华 10\n");
  ExpectReply(svc.AjaxFenci("中华"), 1, "OK", "中华");
}

TEST(FenciServiceTest, ConcurrentRequestsDuringTheLoadAllSeeTheWholeDictionary) {
  TempDir dir;
  // Many words, so that the load takes a while; the text needs the last one.
  std::string contents;
  for (int i = 0; i < 60000; ++i) contents += "词" + std::to_string(i) + " 5\n";
  contents += "中华人民共和国 10\n";
  FenciService svc(dir.Write("dictionary", contents));
  std::vector<TextReply> replies(8);
  std::vector<std::thread> threads;
  for (auto& r : replies) {
    threads.emplace_back([&svc, &r] { r = svc.AjaxFenci("中华人民共和国"); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : replies) ExpectReply(r, 1, "OK", "中华人民共和国");
}

}  // namespace
}  // namespace wm::text
