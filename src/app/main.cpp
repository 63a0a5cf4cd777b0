// Wickmere's process entry: the start-up sequence, the mounts, the background
// tasks, and the server on port 9090 that runs until the process ends.
#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "app/browser_opener.h"
#include "app/route_table.h"
#include "app/settings.h"
#include "assets/embedded_archives.h"
#include "base/task_guard.h"
#include "capture/capture_hub.h"
#include "capture/proxy_page.h"
#include "capture/proxy_server.h"
#include "files/shared_folder.h"
#include "loadtest/endpoint.h"
#include "net/file_server.h"
#include "net/http_client.h"
#include "net/server.h"
#include "portscan/wsport.h"
#include "site/byte_cache.h"
#include "site/remote_content.h"
#include "site/version_check.h"
#include "text/endpoints.h"
#include "store/workspace.h"
#include "web/access_policy.h"
#include "web/pages.h"
#include "web/statik_fs.h"
#include "web/views.h"

namespace {

// Many probes and connections at once need descriptors; lift the soft limit.
void raiseOpenFileLimit() {
  rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

}  // namespace

int main() {
  using namespace wm;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  raiseOpenFileLimit();
  net::InitHttpClient();

  // The workspace store: opens (or creates) the data file and its buckets.
  store::StartStore(std::cout);

  // The view archive, the cache and the site address.
  if (auto views = web::StatikFS::New(assets::ViewArchive())) {
    web::SetViewArchive(*views);
    site::SharedCache();
    settings::ChooseSiteUrl();
  } else {
    std::printf("%s\n", views.message().c_str());
  }

  // The segmentation dictionary, when present, and the pinyin table.
  text::StartTextTools();

  // The version record starts as the built-in one; the site may replace it.
  site::StartVersionTask();

  web::RegisterBuiltinPages();
  web::RegisterPage("port", portscan::port);
  web::RegisterPage("proxy", capture::proxy);
  text::RegisterTextPages();
  const std::string local_host = settings::kLocalHost;
  const std::string local_port = settings::kLocalPort;

  auto mux = std::make_shared<net::Mux>();
  const auto routes = app::InitHttpRoute();

  if (settings::kDebug) {
    mux->Handle("/static/", net::StripPrefix("/static/", net::FileServer(std::make_shared<net::DiskTree>("static"))),
                net::RunOn::kWorkPool);
  } else {
    auto statics = web::StatikFS::New(assets::StaticArchive());
    if (!statics) {
      std::printf("%s\n", statics.message().c_str());
      return 1;
    }
    assets::ReleasePages(assets::StaticArchive());  // every entry is unpacked now
    mux->Handle("/static/", net::StripPrefix("/static/", net::FileServer(*statics)), net::RunOn::kIoThread);
  }

  if (auto shared = files::PrepareSharedFolder(); !shared) {
    std::printf("%s\n", shared.message().c_str());
    return 1;
  }
  files::MountSharedFolder(*mux);

  for (const auto& [path, entry] : routes) mux->Handle(path, entry.handler, entry.run_on);
  mux->HandleWebSocket("/tool/wsport", portscan::NewWsPortEndpoint());
  mux->HandleWebSocket("/tool/ajaxproxy", capture::NewAjaxproxyEndpoint());
  mux->HandleWebSocket("/tool/inter", loadtest::NewInterEndpoint());
  mux->SetGuard(web::RefuseByAccessPolicy);

  site::StartReadmeTask();

  const std::string address = local_host + ":" + local_port;
  std::printf("请访问地址:%s\n", address.c_str());

  boost::asio::io_context ioc;
  net::Server server(ioc, mux);
  if (auto listening = server.Listen(static_cast<unsigned short>(std::stoi(local_port))); !listening) {
    std::printf("无法监听端口 %s，请确认没有其他程序占用该端口：%s\n", local_port.c_str(),
                listening.message().c_str());
    return 1;
  }
  server.Start();
  capture::InitProxy();
  std::thread([address] { (void)app::Open(address); }).detach();

  const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&ioc] { base::RunIoContext(ioc); });
  base::RunIoContext(ioc);
  for (auto& t : pool) t.join();
  return 0;
}
