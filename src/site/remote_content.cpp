#include "site/remote_content.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/unique_fd.h"
#include "base/task_guard.h"
#include "site/byte_cache.h"
#include "site/site_client.h"

namespace wm::site {
namespace {

constexpr const char* kReadmePath = "s/说明.html";

void cachedFragment(const std::string& site_url, ByteCache& cache, net::Response& res, const std::string& key,
                    const std::string& path, const std::string& member) {
  if (auto hit = cache.Get(key); hit && !hit->empty()) {
    res.text = std::move(*hit);
    return;
  }
  auto reply = FetchSite(site_url, path);
  if (!reply) return;
  std::string text = JsonText(*reply, member);
  cache.Set(key, text, std::chrono::seconds(300));
  res.text = std::move(text);
}

// Creates or truncates the regular file `path` with mode 0644 and writes
// `text`. A link, pipe or device put in its place is left alone: the open
// neither follows links nor waits for a pipe's reader.
bool writeFile(const char* path, const std::string& text, std::string& error) {
  const base::UniqueFd fd(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
  if (!fd) {
    error = std::string("open ") + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = std::string("open ") + path + ": not a regular file";
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n <= 0) {
      error = std::string("write ") + path + ": " + std::strerror(errno);
      return false;
    }
    done += size_t(n);
  }
  return true;
}

}  // namespace

void funclist(const std::string& site_url, ByteCache& cache, const net::Request&, net::Response& res) {
  cachedFragment(site_url, cache, res, "funclist", "func/list", "data.flist");
}

void fetchleadlist(const std::string& site_url, ByteCache& cache, const net::Request&, net::Response& res) {
  cachedFragment(site_url, cache, res, "fetchleadlist", "func/leadlist", "data.leadlist");
}

const std::string& BuiltinReadme() {
  static const std::string text =
      "本目录为静态服务目录，放到本目录的文件都可以在局域网中访问，省去你在两\n\t"
      "台电脑或手机中用数据线或优盘的麻烦，你可以用来共享文件给手机和局域网中的用户，记得别人\n\t"
      "访问时，不是localhost,而是你的本地ip地址奥，而且，启动的这个服务器必须和访问的人在同\n\t"
      "一网络中！\n\t";
  return text;
}

void backDesc() {
  std::string ignored;
  writeFile(kReadmePath, BuiltinReadme(), ignored);
}

void getRemoteDesc(const std::string& site_url) {
  auto reply = FetchSite(site_url, "func/localdesc");
  if (!reply) {
    backDesc();
    return;
  }
  std::string error;
  if (!writeFile(kReadmePath, JsonText(*reply, "data.localdesc"), error)) std::printf("%s\n", error.c_str());
}

void StartReadmeTask(const std::string& site_url) {
  std::thread([site_url] { base::RunGuarded("readme", [&] { getRemoteDesc(site_url); }); }).detach();
}

}  // namespace wm::site
