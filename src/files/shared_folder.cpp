#include "files/shared_folder.h"

#include <sys/stat.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/paths.h"
#include "net/file_server.h"
#include "web/reply.h"

namespace wm::files {
namespace {

// True when a TCP connection to host:port opens within `timeout`.
bool canConnect(const std::string& host, const std::string& port, std::chrono::milliseconds timeout) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket socket(ioc);
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(host, ec);
  if (ec) return false;
  bool connected = false;
  socket.async_connect({address, static_cast<unsigned short>(std::stoi(port))},
                       [&](const boost::system::error_code& e) { connected = !e; });
  ioc.run_for(timeout);
  return connected;
}

}  // namespace

base::Status PrepareSharedFolder() {
  auto exists = base::PathExists("s/");
  if (!exists) return exists.error();
  if (!*exists && ::mkdir("s", 0777) != 0 && errno != EEXIST) {
    std::printf("mkdir s: %s\n", std::strerror(errno));
  }
  return base::Status::Ok();
}

namespace {

void isolate(net::Response& res) {
  res.SetHeader("Content-Security-Policy", "sandbox allow-downloads");
  res.SetHeader("X-Content-Type-Options", "nosniff");
}

}  // namespace

net::HandlerFn IsolatedFolder(net::HandlerFn serve) {
  return [serve = std::move(serve)](const net::Request& req, net::Response& res) {
    serve(req, res);
    isolate(res);
  };
}

net::QuickFn IsolatedFolder(net::QuickFn serve) {
  return [serve = std::move(serve)](const net::Request& req, net::Response& res) {
    if (!serve(req, res)) return false;
    isolate(res);
    return true;
  };
}

SharedFolderHandlers SharedFolderHandler() {
  auto folder = std::make_shared<net::DiskTree>("s");
  return {IsolatedFolder(net::FileServerQuick(folder, "/s/")), IsolatedFolder(net::FileServer(folder, "/s/"))};
}

void ajaxLocalIp(const std::string& local_port, const net::Request& req, net::Response& res) {
  auto ips = web::GetLocalIp();
  if (!ips) {
    web::Ajax(req, res, -1, ips.message());
    return;
  }
  base::Json kept = base::Json::array();
  for (const auto& ip : *ips) {
    if (ip.find("::") != std::string::npos || ip.rfind("127", 0) == 0) continue;
    if (canConnect(ip, local_port, std::chrono::seconds(1))) kept.push_back(ip);
  }
  web::Ajax(req, res, 1, "ok", base::Json{{"ips", kept}, {"port", local_port}});
}

}  // namespace wm::files
