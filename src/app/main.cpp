// Wickmere's process entry: the start-up sequence, the mounts, the background
// tasks, and the server on port 9090 that runs until SIGINT or SIGTERM. Then
// the listeners stop, the I/O threads end, the queued history saves and the
// store write in flight are finished, the data file is closed and the process
// exits with status 0. "--help" and "--version" print and exit at once.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "app/browser_opener.h"
#include "app/services.h"
#include "app/settings.h"
#include "assets/embedded_archives.h"
#include "base/task_guard.h"
#include "base/temp_files.h"
#include "capture/mount.h"
#include "capture/proxy_server.h"
#include "files/mount.h"
#include "files/shared_folder.h"
#include "loadtest/endpoint.h"
#include "net/file_server.h"
#include "net/http_client.h"
#include "net/server.h"
#include "portscan/wsport.h"
#include "site/mount.h"
#include "site/remote_content.h"
#include "site/version_check.h"
#include "text/endpoints.h"
#include "web/access_policy.h"
#include "web/home_page.h"
#include "web/mounts.h"
#include "web/statik_fs.h"
#include "web/views.h"
#include "workbench/mount.h"

namespace {

// Many probes and connections at once need descriptors; lift the soft limit.
void raiseOpenFileLimit() {
  rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

// Marks every descriptor above the standard three close-on-exec, so that
// programs started from here on inherit none of them.
void closeOnExecAll() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == own) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(dir);
}

constexpr char kUsage[] =
    "用法: wickmere [--help | --version]\n"
    "在当前目录下运行本地工具箱: 页面与接口在 http://localhost:9090, 抓包代理在端口 9999,\n"
    "数据保存在 data/quillet_blot.db。按 Ctrl+C 或发送 SIGTERM 结束。\n"
    "  --help     显示本说明并退出\n"
    "  --version  显示版本并退出\n";

// Handles the command line. Returns the exit status when the process should
// end without serving, -1 when it should serve.
int handleArguments(const wm::Settings& settings, int argc, char** argv) {
  if (argc <= 1) return -1;
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("wickmere %s\n", settings.version.c_str());
    return 0;
  }
  std::fprintf(stderr, "未知参数: %s\n%s", argv[1], kUsage);
  return 2;
}

// The route table: every subsystem mounts its pages, endpoints, WebSockets
// and tool-directory rows. The order of the mounts is the order of the tools
// in the directory.
void InitHttpRoute(wm::app::Services& services, wm::net::Mux& mux) {
  using namespace wm;
  web::Mounts mounts(mux, services.directory);
  const web::Views& views = *services.views;
  web::MountHomePage(mounts, views);
  workbench::Mount(mounts, {services.settings, views, services.BoltManager.get()});
  loadtest::Mount(mounts, services.settings, services.BoltManager.get());
  portscan::Mount(mounts, views, services.probes, services.work_pool);
  text::Mount(mounts, views, services.fenci);
  files::Mount(mounts, services.settings);
  capture::Mount(mounts, views, services.capture_hub, services.inspection);
  site::Mount(mounts, {services.settings, services.newcache, services.version});
}

}  // namespace

int main(int argc, char** argv) {
  using namespace wm;
  Settings built_in = app::BuiltinSettings();
  if (int status = handleArguments(built_in, argc, argv); status >= 0) return status;
  app::Services& services = *new app::Services(std::move(built_in));  // never destroyed: see the end
  const Settings& settings = services.settings;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  raiseOpenFileLimit();

  // The workspace store: opens (or creates) the data file and its buckets.
  services.BoltManager = store::StartStore(std::cout);

  // From here on SIGINT and SIGTERM end the process cleanly; one that arrives
  // during the rest of start-up is acted on as soon as serving begins.
  boost::asio::io_context ioc;
  boost::asio::signal_set stop_signals(ioc, SIGINT, SIGTERM);
  stop_signals.async_wait([&ioc](const boost::system::error_code& ec, int) {
    if (!ec) ioc.stop();
  });

  // The view archive and the site address.
  std::shared_ptr<const web::StatikFS> view_archive;
  if (auto opened = web::StatikFS::New(assets::ViewArchive())) {
    view_archive = *opened;
    services.settings.ChooseSiteUrl();
  } else {
    std::printf("%s\n", opened.message().c_str());
  }
  services.views = std::make_unique<web::Views>(settings, view_archive, services.directory, services.version);

  // The segmentation dictionary, when present, and the pinyin table.
  text::StartTextTools(services.fenci);

  auto mux = std::make_shared<net::Mux>();
  if (settings.debug) {
    auto folder = std::make_shared<net::DiskTree>("static");
    mux->Handle("/static/", net::FileServerQuick(folder, "/static/"), net::FileServer(folder, "/static/"),
                net::RunOn::kWorkPool);
  } else {
    // Entries are unpacked when first asked for, so start-up inflates nothing.
    auto statics = web::StatikFS::NewLazy(assets::StaticArchive());
    if (!statics) {
      std::printf("%s\n", statics.message().c_str());
      return 1;
    }
    mux->Handle("/static/", net::FileServer(*statics, "/static/"), net::RunOn::kIoThread);
  }

  if (auto shared = files::PrepareSharedFolder(); !shared) {
    std::printf("%s\n", shared.message().c_str());
    return 1;
  }
  InitHttpRoute(services, *mux);
  mux->SetGuard(web::RefuseByAccessPolicy);

  const std::string address = settings.local_host + ":" + settings.local_port;
  std::printf("请访问地址:%s\n", address.c_str());

  // Connections are served by one I/O thread per core (two at least), each
  // with an io_context of its own; the main thread accepts them and waits
  // for the stop signal.
  const unsigned io_threads = std::max(2u, std::thread::hardware_concurrency());
  net::Server server(ioc, mux, services.work_pool, {}, io_threads);
  if (auto listening = server.Listen(static_cast<unsigned short>(std::stoi(settings.local_port))); !listening) {
    std::printf("无法监听端口 %s，请确认没有其他程序占用该端口：%s\n", settings.local_port.c_str(),
                listening.message().c_str());
    return 1;
  }
  server.Start();
  services.proxy.InitProxy(static_cast<unsigned short>(std::stoi(settings.proxy_port)));
  closeOnExecAll();  // the opener's programs must not keep the ports or the data file's lock
  // The tasks that reach the site start a moment after serving has: their
  // first request loads libcurl (some thirty libraries), which would
  // otherwise compete with the first answers and hold up thread starts.
  // The version record starts as the built-in one; the site may replace it.
  std::thread([&settings, &services] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    site::StartVersionTask(settings, services.version);
    site::StartReadmeTask(settings.Site_url);
  }).detach();
  std::thread([address] { base::RunGuarded("browser opener", [&] { (void)app::Open(address); }); }).detach();

  base::RunIoContext(ioc);

  // No reply leaves the process from here on, so every submission that was
  // answered has its history save queued: write those, wait for the store
  // write in flight, close the file. Work-pool jobs still running (requests to
  // slow targets) are not waited for; their replies can no longer be sent.
  server.Stop();
  services.proxy.StopProxy();
  if (services.BoltManager) services.BoltManager->Close();
  base::RemoveTempFolder();  // _Exit runs no exit handlers
  std::printf("已停止服务，数据已保存\n");
  std::fflush(nullptr);
  // Detached tasks may still run; ending here keeps them away from the
  // services, which are never destroyed, and from objects that static
  // destruction would tear down under them.
  std::_Exit(0);
}
