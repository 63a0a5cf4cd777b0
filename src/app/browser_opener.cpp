#include "app/browser_opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <thread>

extern char** environ;

namespace wm::app {

const std::map<std::string, std::vector<std::string>>& OpenerCommands() {
  static const std::map<std::string, std::vector<std::string>> commands = {
      {"windows", {"rundll32", "url.dll", "FileProtocolHandler"}},
      {"darwin", {"open"}},
      {"linux", {"xdg-open"}},
  };
  return commands;
}

base::Result<std::vector<std::string>> OpenerArgv(const std::string& os, const std::string& address) {
  auto it = OpenerCommands().find(os);
  if (it == OpenerCommands().end()) {
    return base::Err("don't know how to open things on " + os + " platform");
  }
  const auto& words = it->second;
  std::vector<std::string> argv = {words[0]};
  if (words.size() > 1) {
    std::string joined;
    for (size_t i = 1; i < words.size(); ++i) joined += (i > 1 ? "," : "") + words[i];
    argv.push_back(joined);
  }
  argv.push_back(address);
  return argv;
}

base::Status Open(const std::string& address) {
#if defined(__APPLE__)
  const char* os = "darwin";
#elif defined(_WIN32)
  const char* os = "windows";
#else
  const char* os = "linux";
#endif
  auto argv = OpenerArgv(os, address);
  if (!argv) return argv.error();
  std::vector<char*> args;
  for (auto& a : *argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opener's own chatter is not ours to show.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::printf("请手动打开浏览器，输入:%s\n", address.c_str());
    return base::Err(std::string("exec: \"") + args[0] + "\": " + std::strerror(rc));
  }
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  std::printf("如没有打开浏览器,请手动打开浏览器,输入:%s\n", address.c_str());
  return base::Status::Ok();
}

}  // namespace wm::app
